// Writes the command catalogue as JSON (web/src/catalogue.json), committed beside the
// pages' client so the catalogue can be read without the C++: one entry per command in
// catalogue order with its name, async flag, result form ("none", "plain" or
// "value_or_error"), argument names as the handler names them, and its documentation
// lines as stored. Written by gen_bindings; the same staleness test guards it.
#pragma once

#include <string>

#include "catalogue.hpp"

namespace quembly_lib::schema {

std::string render_catalogue_json(const lib::InterfaceSchema& schema);

}  // namespace quembly_lib::schema
