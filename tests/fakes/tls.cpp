#include "fakes/tls.h"

#include <QFile>

namespace tellvane_test {

namespace {

QByteArray contents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// dir_ is declared first and so is built before this body runs, which makes the file paths usable
// here.
TestCertificate::TestCertificate() : before_(QSslConfiguration::defaultConfiguration()) {
    const int made =
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-keyout", key_file(), "-out", certificate_file()});
    // On failure made() stays false and the default configuration is left untouched.
    if (made != 0)
        return;
    certificate_ = QSslCertificate(contents(certificate_file()), QSsl::Pem);
    key_ = QSslKey(contents(key_file()), QSsl::Ec, QSsl::Pem);
    // Starting from the earlier default keeps all of its other settings.
    QSslConfiguration trusting = before_;
    trusting.addCaCertificate(certificate_);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TestCertificate::~TestCertificate() {
    QSslConfiguration::setDefaultConfiguration(before_);
}

} // namespace tellvane_test
