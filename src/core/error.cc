// See error.h.
#include "core/error.h"

#include <cstring>

namespace core {

// For "rename", "a" and ENOENT this gives "rename a: " followed by strerror's text.
Error systemError(std::string_view operation, std::string_view subject, int error) {
  std::string text(operation);
  text += ' ';
  text += subject;
  text += ": ";
  text += std::strerror(error);
  return Error(std::move(text));
}

}  // namespace core
