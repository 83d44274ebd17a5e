/*
 * Makes a throwaway key and certificate in memory, then serves HTTPS with them from a background
 * thread. The constructor stops at the first step that fails and leaves the reason in error_. The
 * thread starts only after the port is bound, so the destructor can tell from the thread alone
 * whether there is a server to stop. The request count and the finished flag are atomic because
 * the server's threads write them while the test's thread reads them.
 */
#include "testing/tls_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr char kHost[] = "127.0.0.1";

// Adds the extension `value` of kind `nid`, the certificate being its own
// issuer.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as issuer and as subject. With no configuration database set,
  // `value` cannot refer to a section of one.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; -1
  // appends it.
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

Cert selfSigned(EVP_PKEY* key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // This points into the certificate, so entries added to it change the subject directly and it
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The chain stops at the first failure. Its order matters: the subject is filled before it is
  // copied as issuer, and the signature comes last because it covers all the other fields.
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  const bool made =
      X509_set_version(cert.get(), 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), name) == 1 &&
      addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
      addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1") &&
      X509_sign(cert.get(), key, EVP_sha256()) > 0;
  return made ? std::move(cert) : nullptr;
}

std::string pemOf(X509* cert) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  // `data` points into the BIO's own buffer without a terminating zero, so it is copied by size
  // before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

struct SelfSignedServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<int> requests{0};
  std::atomic<bool> finished{false};  // listen_after_bind has returned
};

SelfSignedServer::SelfSignedServer() : impl_(std::make_unique<Impl>()) {
  const Key key(EVP_EC_gen("P-256"));
  if (!key) {
    error_ = "EVP_EC_gen failed";
    return;
  }
  const Cert cert = selfSigned(key.get());
  if (!cert) {
    error_ = "the self-signed certificate could not be made";
    return;
  }
  certificate_pem_ = pemOf(cert.get());
  // The server's context takes references of its own to both.
  impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (certificate_pem_.empty() || !impl_->server->is_valid()) {
    error_ = "the TLS server could not be set up";
    return;
  }
  impl_->server->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    // Counted before the response goes out, so a client that has its answer is already included.
    ++impl_->requests;
    response.set_content(R"({"ok":true})", "application/json");
  });
  // Binding on this thread makes the port known before the constructor returns, so url() needs no
  // waiting.
  port_ = impl_->server->bind_to_any_port(kHost);
  if (port_ <= 0) {
    error_ = std::string("cannot bind ") + kHost;
    return;
  }
  impl_->thread = std::thread([this] {
    impl_->server->listen_after_bind();
    impl_->finished = true;
  });
  // stop() does nothing to a server that is not running yet, so the
  // destructor could not end one that starts after it.
  while (!impl_->server->is_running() && !impl_->finished) {
    // Either flag ends the wait; `finished` covers a listen that returns before is_running() was
    // ever seen as true.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (impl_->finished) error_ = "the TLS server stopped at once";
}

SelfSignedServer::~SelfSignedServer() {
  // Without a thread the constructor failed early, and the server may not even exist.
  if (!impl_->thread.joinable()) return;
  if (!impl_->finished) impl_->server->stop();
  // The thread and the handler use `this`, so the join has to come before the members are
  // destroyed.
  impl_->thread.join();
}

std::string SelfSignedServer::url() const {
  return std::string("https://") + kHost + ":" + std::to_string(port_);
}

int SelfSignedServer::requests() const { return impl_->requests.load(); }

}  // namespace vorn::testing
