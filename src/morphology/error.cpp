/*
 * Renders an error as its kind's label followed by the message; a kind outside the four named ones
 * returns the message alone.
 */
#include "morphology/error.h"

namespace selvane::morphology {

std::string MorphologyError::display() const {
  switch (kind) {
    case ErrorKind::Io:
      return "I/O error: " + message;
    case ErrorKind::Parse:
      return "Parse error: " + message;
    case ErrorKind::Structure:
      return "Structure error: " + message;
    case ErrorKind::Validation:
      return "Validation error: " + message;
  }
  return message;
}

}  // namespace selvane::morphology
