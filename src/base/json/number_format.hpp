#pragma once

// Numbers as the backend writes them: the shortest decimal digits that read back to
// the same value, always with a fraction or an exponent ("1.0", "0.25", "1e16",
// "1.5e-7"). Plain notation is used while the decimal point lies within 16 digits
// (single precision: 13) of the first digit, "0.000ddd" down to 5 (6) leading zeros.

#include <string>

namespace vesk::json {

// Finite values only; callers write null for the others.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace vesk::json
