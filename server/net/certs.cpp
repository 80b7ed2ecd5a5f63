// Certificate making and reuse with the OpenSSL 3 API. The CA's private key only lives in
// memory while the pair is made and is never written: nobody can mint further certificates
// that clients trusting ca.pem would accept. When the pair must be renewed, both are made
// anew (and ca.pem changes).
#include "net/certs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "store/secrets.hpp"

namespace plavo_sync {
namespace {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificates: " + what); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes through a temporary file and a rename so that a reader never sees half a file,
// and creates it with its final mode so that a key is never readable by others, not even
// for a moment.
void write_file(const std::filesystem::path& path, const std::string& data, mode_t mode) {
  const auto tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + tmp + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    fail("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("cannot encode a certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("cannot encode the key");
  }
  return bio_text(bio.get());
}

X509Ptr parse_cert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr parse_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr new_p256_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot make an EC P-256 key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail(std::string("cannot add extension ") + value);
}

X509Ptr new_cert(const char* common_name, EVP_PKEY* subject_key, time_t now) {
  X509Ptr cert(X509_new());
  if (!cert) fail("out of memory");
  X509_set_version(cert.get(), X509_VERSION_3);
  // A random positive 127-bit serial: no two made certificates share one.
  Bytes serial = random_bytes(16);
  serial[0] = static_cast<char>(static_cast<unsigned char>(serial[0]) & 0x7f);
  std::unique_ptr<BIGNUM, Free> bn(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), static_cast<int>(serial.size()), nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) fail("cannot set a serial");
  // A few minutes of slack before now, for a client whose clock runs a little behind.
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -300, &now) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0,
                        static_cast<long>(std::chrono::seconds(kCertLifetime).count()), &now)) {
    fail("cannot set the validity");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("plavo-sync-server"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  if (X509_set_pubkey(cert.get(), subject_key) != 1) fail("cannot set the public key");
  return cert;
}

// True when the three files exist, fit together and stay valid long enough.
bool reusable(const std::filesystem::path& dir, time_t now) {
  X509Ptr ca = parse_cert(read_file(dir / "ca.pem"));
  X509Ptr cert = parse_cert(read_file(dir / "server.pem"));
  KeyPtr key = parse_key(read_file(dir / "server.key"));
  if (!ca || !cert || !key) return false;
  KeyPtr ca_pub(X509_get_pubkey(ca.get()));
  if (!ca_pub || X509_verify(cert.get(), ca_pub.get()) != 1) return false;
  if (X509_check_private_key(cert.get(), key.get()) != 1) return false;
  if (X509_check_ip_asc(cert.get(), "127.0.0.1", 0) != 1 || X509_check_ip_asc(cert.get(), "::1", 0) != 1) return false;
  if (X509_check_host(cert.get(), "localhost", 0, 0, nullptr) != 1) return false;
  time_t until = now + std::chrono::seconds(kCertMinRemaining).count();
  for (X509* c : {ca.get(), cert.get()}) {
    // X509_cmp_time: -1 when the certificate's time is at or before the given one.
    if (X509_cmp_time(X509_get0_notBefore(c), &now) != -1) return false;
    if (X509_cmp_time(X509_get0_notAfter(c), &until) != 1) return false;
  }
  return true;
}

}  // namespace

CertFiles ensure_certificates(const std::filesystem::path& dir, std::chrono::system_clock::time_point now_tp) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) fail("cannot create " + dir.string() + ": " + ec.message());
  CertFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key", false};
  const time_t now = std::chrono::system_clock::to_time_t(now_tp);
  if (reusable(dir, now)) {
    // The key's mode is part of keeping it: put it back should someone have widened it.
    ::chmod(files.key.c_str(), 0600);
    return files;
  }

  KeyPtr ca_key = new_p256_key();
  X509Ptr ca = new_cert("Plavo sync server local CA", ca_key.get(), now);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the CA");

  KeyPtr key = new_p256_key();
  X509Ptr cert = new_cert("localhost", key.get(), now);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  add_ext(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign the server certificate");

  // The key first: a crash between the writes leaves files that do not fit together,
  // which the next start notices and replaces.
  write_file(files.key, key_pem(key.get()), 0600);
  write_file(files.cert, cert_pem(cert.get()), 0644);
  write_file(files.ca, cert_pem(ca.get()), 0644);
  files.made = true;
  return files;
}

}  // namespace plavo_sync
