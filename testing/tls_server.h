// An HTTPS server for tests whose certificate nobody trusts.
#ifndef TESTING_TLS_SERVER_H_
#define TESTING_TLS_SERVER_H_

#include <memory>
#include <string>

namespace vorn::testing {

// Makes a key and a certificate signed by that key alone, valid from a
// minute ago for an hour and naming 127.0.0.1 (as common name and as an IP
// subject alternative name), so that its signer is the only thing wrong with
// it. Serves "/healthz" over TLS on 127.0.0.1 and an ephemeral port, with
// status 200 and the body {"ok":true}, on a thread of its own until
// destroyed. When any of that fails, ok() is false and error() says why.
class SelfSignedServer {
 public:
  SelfSignedServer();
  ~SelfSignedServer();
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "https://127.0.0.1:" + the port.
  std::string url() const;
  // The certificate in PEM, for a client that is told to trust it.
  const std::string& certificatePem() const { return certificate_pem_; }
  // The requests answered so far; a client that rejects the certificate
  // never gets as far as sending one.
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  std::string certificate_pem_;
  int port_ = 0;
};

}  // namespace vorn::testing

#endif  // TESTING_TLS_SERVER_H_
