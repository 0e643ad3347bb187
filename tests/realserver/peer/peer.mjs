// The phone side of a call, on LiveKit's own SDK. Commands come one JSON
// object a line on standard input; what it sees goes out the same way on
// standard output, each line with "ev" and "ms" (time since start).
//   {"op":"join","url":...,"token":...,"tone":hz}  joins, publishes a steady tone
//   {"op":"tone","tone":hz}                        changes the tone; 0 is silence
//   {"op":"record","path":...,"seconds":s}         writes the agent's audio (s16le)
//   {"op":"leave"}                                 leaves the room
//   {"op":"exit"}                                  leaves and ends
import { createWriteStream } from 'node:fs';
import { createInterface } from 'node:readline';
import {
  AudioFrame,
  AudioSource,
  AudioStream,
  LocalAudioTrack,
  Room,
  RoomEvent,
  TrackKind,
  TrackPublishOptions,
  TrackSource,
  dispose,
} from '@livekit/rtc-node';

const RATE = 48000;
const FRAME = RATE / 100;
const started = Date.now();

function say(ev, fields = {}) {
  process.stdout.write(JSON.stringify({ ev, ms: Date.now() - started, ...fields }) + '\n');
}

let room = null;
let source = null;
let toneTimer = null;
let agentTrack = null;
let toneHz = 0;

// 10 ms frames at a quarter of full scale, queued ahead so the source never runs dry.
function playTone(hz) {
  toneHz = hz;
  source = new AudioSource(RATE, 1, 200);
  let phase = 0;
  let sent = 0;
  const begun = Date.now();
  const push = async () => {
    const due = Math.floor(((Date.now() - begun) / 10)) + 10;
    while (sent < due) {
      const frame = AudioFrame.create(RATE, 1, FRAME);
      for (let i = 0; i < FRAME; ++i) {
        frame.data[i] = Math.round(8192 * Math.sin(phase));
        phase += (2 * Math.PI * toneHz) / RATE;
      }
      phase %= 2 * Math.PI;
      await source.captureFrame(frame);
      ++sent;
    }
  };
  let busy = false;
  toneTimer = setInterval(() => {
    if (busy) return;
    busy = true;
    push()
      .catch((e) => say('error', { what: 'tone', message: String(e) }))
      .finally(() => {
        busy = false;
      });
  }, 5);
  return LocalAudioTrack.createAudioTrack('caller-tone', source);
}

async function join(url, token, hz) {
  room = new Room();
  room
    .on(RoomEvent.ParticipantConnected, (p) => say('participant_connected', { identity: p.identity }))
    .on(RoomEvent.ParticipantDisconnected, (p) =>
      say('participant_disconnected', { identity: p.identity }),
    )
    .on(RoomEvent.TrackSubscribed, (track, _pub, p) => {
      if (track.kind === TrackKind.KIND_AUDIO) agentTrack = track;
      say('track_subscribed', { identity: p.identity });
    })
    .on(RoomEvent.TrackMuted, (pub, p) => say('track_muted', { identity: p.identity, sid: pub.sid }))
    .on(RoomEvent.TrackUnmuted, (pub, p) =>
      say('track_unmuted', { identity: p.identity, sid: pub.sid }),
    )
    .on(RoomEvent.DtmfReceived, (code, digit, p) =>
      say('dtmf', { code, digit, identity: p?.identity ?? '' }),
    )
    .on(RoomEvent.Disconnected, (reason) => say('disconnected', { reason }));
  await room.connect(url, token, { autoSubscribe: true, dynacast: false });
  const options = new TrackPublishOptions();
  options.source = TrackSource.SOURCE_MICROPHONE;
  await room.localParticipant.publishTrack(playTone(hz), options);
  const present = [...room.remoteParticipants.values()].map((p) => p.identity);
  say('joined', { room: room.name, identity: room.localParticipant.identity, present });
}

// The agent's audio for a while, as it arrives; a gap in the stream shows as
// fewer samples than the time asks for.
async function record(path, seconds) {
  if (!agentTrack) throw new Error('no audio track of the agent is subscribed');
  const out = createWriteStream(path);
  const stream = new AudioStream(agentTrack, { sampleRate: RATE, numChannels: 1 });
  const reader = stream.getReader();
  const until = Date.now() + seconds * 1000;
  let samples = 0;
  while (Date.now() < until) {
    const next = await Promise.race([
      reader.read(),
      new Promise((r) => setTimeout(() => r({ timeout: true }), until - Date.now() + 50)),
    ]);
    if (next.timeout || next.done) break;
    const frame = next.value;
    out.write(Buffer.from(frame.data.buffer, frame.data.byteOffset, frame.data.byteLength));
    samples += frame.samplesPerChannel;
  }
  reader.releaseLock();
  await stream.cancel().catch(() => {});
  await new Promise((r) => out.end(r));
  say('recorded', { path, samples, rate: RATE });
}

async function leave() {
  if (toneTimer) clearInterval(toneTimer);
  toneTimer = null;
  agentTrack = null;
  if (room) await room.disconnect();
  room = null;
  if (source) await source.close();
  source = null;
  say('left');
}

const commands = createInterface({ input: process.stdin });
let queue = Promise.resolve();
commands.on('line', (line) => {
  queue = queue.then(async () => {
    let command;
    try {
      command = JSON.parse(line);
      if (command.op === 'join') await join(command.url, command.token, command.tone);
      else if (command.op === 'tone') {
        toneHz = command.tone;
        say('tone', { tone: toneHz });
      } else if (command.op === 'record') await record(command.path, command.seconds);
      else if (command.op === 'leave') await leave();
      else if (command.op === 'exit') {
        await leave();
        await dispose();
        process.exit(0);
      } else throw new Error(`unknown op ${command.op}`);
    } catch (e) {
      say('error', { op: command?.op ?? '', message: String(e?.message ?? e) });
    }
  });
});
commands.on('close', () => {
  queue.then(() => process.exit(0));
});
say('ready');
