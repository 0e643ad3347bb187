#pragma once
// A certificate for 127.0.0.1 made for one test, trusted by this process only
// and only while it lives.

#include "fakes/scratch.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <string>

namespace tellvane_test {

class TestCertificate {
public:
    // Makes a key and a self-signed certificate (with the openssl program)
    // and adds the certificate to this process's trusted ones.
    TestCertificate();
    // The trusted certificates before come back.
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    bool made() const { return !certificate_.isNull() && !key_.isNull(); }
    std::string certificate_file() const { return dir_ / "cert.pem"; }
    std::string key_file() const { return dir_ / "key.pem"; }
    const QSslCertificate& certificate() const { return certificate_; }
    const QSslKey& key() const { return key_; }

private:
    TempDir dir_;
    QSslCertificate certificate_;
    QSslKey key_;
    QSslConfiguration before_;
};

} // namespace tellvane_test
