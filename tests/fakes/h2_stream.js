// An HTTPS server for the HTTP client's tests, HTTP/2 where the client asks
// for it: /warm is answered with a small body, every other request with a
// body of spaces, `bytes` long and announced by no length, sent as fast as
// the client takes it.
// Arguments: certificate file, key file, bytes; prints its port.
'use strict';
const http2 = require('http2');
const fs = require('fs');

const [certFile, keyFile, bytesText] = process.argv.slice(2);
const bytes = Number(bytesText);
const piece = Buffer.alloc(64 * 1024, ' ');

const server = http2.createSecureServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), allowHTTP1: true },
  (request, response) => {
    response.on('error', () => {});
    if (request.url === '/warm') {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end('{"success":true}');
      return;
    }
    response.writeHead(200, { 'content-type': 'application/json' });
    let left = bytes;
    const pump = () => {
      while (left > 0) {
        const n = Math.min(left, piece.length);
        left -= n;
        if (!response.write(n === piece.length ? piece : piece.subarray(0, n))) {
          response.once('drain', pump);
          return;
        }
      }
      response.end();
    };
    pump();
  });
server.on('sessionError', () => {});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
