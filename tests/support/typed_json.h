#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "hcl/value.h"

// go-cty's typed JSON form of values ({"value": V, "type": T}), the exchange format of the
// differential tests against HashiCorp's library and a way to build values of exact types
// (lists vs tuples, maps vs objects, typed nulls).
namespace stratoweft::hcl {

// {"name":{"value":V,"type":T},...} with names in byte order and untyped nulls as `null`,
// byte for byte as Go's encoding/json and go-cty write it (HTML-safe escapes included).
std::string MarshalTypedJson(const ValueMap& values);

// The same shape back into values; each entry is `null` or {"type": T, "value": V}.
Result<ValueMap> ParseTypedJson(std::string_view json);

}  // namespace stratoweft::hcl
