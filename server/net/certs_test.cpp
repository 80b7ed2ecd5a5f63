// The made certificates: what they hold, the key's mode, and when they are reused.
#include "net/certs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>

#include "testing/harness.hpp"

namespace plavo_sync {
namespace {

using namespace std::chrono_literals;

// Reads the file byte for byte, so two calls can be compared to tell whether a file was rewritten.
// A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// OpenSSL allocates the certificate, so unique_ptr must release it with X509_free and not with
// delete.
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

// Null means either that the file did not open or that it holds no readable PEM certificate;
// callers check before they dereference.
std::unique_ptr<X509, X509Deleter> load(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return std::unique_ptr<X509, X509Deleter>(x);
}

// The mask drops the file type bits. Since st starts zeroed, a failed stat gives 0, which cannot
// pass for 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Certificates, MadePairIsAP256ServerCertificateSignedByTheCa) {
  testing::TempDir dir;
  const CertFiles files = ensure_certificates(dir.path() / "certs");
  EXPECT_TRUE(files.made);
  EXPECT_EQ(mode_of(files.key), 0600u);

  auto ca = load(files.ca);
  auto cert = load(files.cert);
  ASSERT_TRUE(ca && cert);
  // Compared with exactly 1 because X509_check_ca has other nonzero results for certificates that
  // only look like a CA by weaker signs.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_host(cert.get(), "example.org", 0, 0, nullptr), 1);

  // A get0 call lends the key: it belongs to the certificate and must not be freed here.
  EVP_PKEY* ca_key = X509_get0_pubkey(ca.get());
  EXPECT_EQ(X509_verify(cert.get(), ca_key), 1);
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  std::size_t len = 0;
  EVP_PKEY_get_group_name(key, group, sizeof group, &len);
  EXPECT_STREQ(group, "prime256v1");

  // Valid for two days from (about) now.
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  // The difference comes split in two: 2 days and 300 seconds make 173100, inside the range of
  // 172800 to 173400 that leaves ten minutes for a start set slightly in the past.
  const long total = days * 86400L + secs;
  EXPECT_GE(total, 48 * 3600L);
  EXPECT_LE(total, 48 * 3600L + 600);
}

TEST(Certificates, ReusedWhileGoodAndRemadeWhenNearlyExpired) {
  testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  const CertFiles first = ensure_certificates(dir.path(), now);
  const std::string ca = slurp(first.ca), cert = slurp(first.cert), key = slurp(first.key);

  // Of 48 hours, 18 are left here, above the minimum of 12; at 40 hours only 8 are left. The
  // change comes after 36.
  const CertFiles later = ensure_certificates(dir.path(), now + 30h);
  EXPECT_FALSE(later.made);
  EXPECT_EQ(slurp(later.ca), ca);
  EXPECT_EQ(slurp(later.cert), cert);
  EXPECT_EQ(slurp(later.key), key);

  // Less than the minimum left: a start must not hand out a pair about to die.
  const CertFiles renewed = ensure_certificates(dir.path(), now + 40h);
  EXPECT_TRUE(renewed.made);
  EXPECT_NE(slurp(renewed.ca), ca);
  EXPECT_NE(slurp(renewed.key), key);
}

// The steps build on each other: each remake leaves a matching set in the first directory, so the
// next step breaks just one thing.
TEST(Certificates, RemadeWhenTheFilesDoNotBelongTogether) {
  testing::TempDir a, b;
  const CertFiles one = ensure_certificates(a.path());
  const CertFiles other = ensure_certificates(b.path());
  // A key from another pair: the certificate cannot be served with it.
  std::filesystem::copy_file(other.key, one.key, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(ensure_certificates(a.path()).made);

  // A server certificate signed by another CA.
  const CertFiles again = ensure_certificates(a.path());
  EXPECT_FALSE(again.made);
  std::filesystem::copy_file(other.ca, again.ca, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(ensure_certificates(a.path()).made);

  // A missing file.
  std::filesystem::remove(a.path() / "server.pem");
  EXPECT_TRUE(ensure_certificates(a.path()).made);
}

TEST(Certificates, ReuseRestoresTheKeyMode) {
  testing::TempDir dir;
  const CertFiles files = ensure_certificates(dir.path());
  ::chmod(files.key.c_str(), 0644);
  // A wrong mode alone is no reason for a new pair: the key is kept and its mode set back.
  EXPECT_FALSE(ensure_certificates(dir.path()).made);
  EXPECT_EQ(mode_of(files.key), 0600u);
}

}  // namespace
}  // namespace plavo_sync
