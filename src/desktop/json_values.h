#pragma once
// Values that have no JSON number of their own, as the page receives them: an absent value and a
// NaN or infinite number are both null.
#include <optional>

#include <nlohmann/json.hpp>

namespace selvane::desktop {

// The number, or null when it is NaN or infinite.
nlohmann::ordered_json finite_or_null(double value);

// The value, or null when there is none.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A present number that is NaN or infinite is null as well.
inline nlohmann::ordered_json or_null(const std::optional<double>& value) {
  return value ? finite_or_null(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace selvane::desktop
