// Argument texts for the command table, made from the catalogue's own description of
// each command: an object under the camelCase argument keys, every value built from its
// declared type (records with their renamed keys, tagged variants with their tag, lists
// of a few elements, nulls where a value may be absent). Strings come from a pool the
// caller fills with texts that mean something to the Core (ids it handed out, dates,
// zones, rules), so a sample reaches past the argument readers into the commands.
//
// Not thread-safe; the registry must outlive the sampler.
#pragma once

#include <string>
#include <vector>

#include "mutator.hpp"
#include "schema/types.hpp"

namespace plavo_fuzz {

class ArgSampler {
 public:
  ArgSampler(const quembly_lib::schema::TypeRegistry& registry, Rng& rng) : registry_(registry), rng_(rng) {}

  // The JSON text of one call's arguments.
  std::string sample(const quembly_lib::schema::CommandDesc& command);
  // Texts strings are drawn from; a few are always there.
  std::vector<std::string>& strings() { return strings_; }

 private:
  void value(std::string& out, const quembly_lib::schema::TypeExpr& type, int depth);
  void object(std::string& out, const std::vector<quembly_lib::schema::FieldDesc>& fields, bool rename, int depth);
  void enumeration(std::string& out, const quembly_lib::schema::TypeExpr& type, int depth);
  void string(std::string& out);

  const quembly_lib::schema::TypeRegistry& registry_;
  Rng& rng_;
  std::vector<std::string> strings_ = {"", "x", "2026-03-01", "2026-02-29", "Europe/Berlin", "UTC",
                                       "FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", "#ff0000", "work"};
};

}  // namespace plavo_fuzz
