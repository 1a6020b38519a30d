/*
 * Builds a throwaway P-256 certificate and serves one canned reply over TLS from a background
 * thread. The certificate object owns the key, the certificate and the PEM file; a server takes
 * the first two into its context, and a client is pointed at the third. The server's constructor
 * returns with the port known and the thread accepting, and its destructor ends that thread before
 * it frees the context.
 */
#pragma once
// Test helper: HTTPS servers on 127.0.0.1 (port 0) that answer every connection with the same fixed
// bytes and close it, under a certificate made for the test (self-signed, for IP 127.0.0.1) that a
// client trusts through its PEM file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_raw_server.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace kwd_test {

// A key and its self-signed certificate for 127.0.0.1, the certificate also in a PEM file.
class TestCertificate {
 public:
  TestCertificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // X.509 counts versions from zero, so 2 means version 3, the one that can carry the extensions
    // added below.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from a minute ago, which tolerates small clock differences, until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes the certificate self-signed.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes after the last change, because the signature covers the names, dates, key and
    // extensions set above.
    X509_sign(cert_, key_, EVP_sha256());
    char path[] = "/tmp/kwd-test-cert-XXXXXX";
    const int fd = ::mkstemp(path);
    file_ = path;
    FILE* out = ::fdopen(fd, "w");
    PEM_write_X509(out, cert_);
    std::fclose(out);
  }
  ~TestCertificate() {
    ::unlink(file_.c_str());
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& file() const { return file_; }
  X509* cert() const { return cert_; }
  EVP_PKEY* key() const { return key_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string file_;
};

class TlsRawServer {
 public:
  TlsRawServer(const TestCertificate& certificate, std::string reply, int connections = 1, SlowRead slow_read = {})
      : reply_(std::move(reply)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, certificate.cert());
    SSL_CTX_use_PrivateKey(ctx_, certificate.key());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    slow_read.size_buffer(fd_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Port 0 let the system choose a free port, so the real one is read back for url().
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, slow_read] {
      // Connections are served one after another; after the given number the thread ends by
      // itself.
      for (int i = 0; i < connections; ++i) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
          std::string head;
          char ch;
          while (!head.ends_with("\r\n\r\n") && SSL_read(ssl, &ch, 1) == 1) head += ch;
          slow_read.take(
              [ssl](char* buf, std::size_t n) { return static_cast<long>(SSL_read(ssl, buf, static_cast<int>(n))); },
              stopping_);
          SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  ~TlsRawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The shutdown above wakes a blocked accept on Linux, so the join can finish; the context must
    // outlive the thread that makes sessions from it.
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  TlsRawServer(const TlsRawServer&) = delete;
  TlsRawServer& operator=(const TlsRawServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/object"; }

 private:
  std::string reply_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kwd_test
