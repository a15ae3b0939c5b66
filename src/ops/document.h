#pragma once
/// zqv's own JSON documents (the receipt, `auth status --json`,
/// the destroy summary), written the way the records are: each is a plain
/// value with a `fields` list, and the list is written in its order by the
/// records' field writer (api/records_json.h). A document's list names its
/// keys in ascending byte order; records it carries keep their own order.
///
/// Besides the kinds of the records (api/records.h), a document's list may use
///   object     a nested document of zqv's own
///   optional   left out when absent (a `maybe` is written as null)
/// A document's list takes it as const: documents are written, never read.

#include <optional>
#include <string_view>

#include "api/records_json.h"
#include "core/json.h"

namespace ops {

/// Writes a document's fields: the records' writer, with the two kinds above.
class DocumentWriter : public api::detail::FieldWriter {
 public:
  using FieldWriter::FieldWriter;

  template <class T>
  void object(std::string_view key, const T& m) {
    w_.key(key);
    document(m);
  }
  template <class T>
  void optional(std::string_view key, const std::optional<T>& m) {
    if (m) field(key, *m);
  }

  /// A document as an object of its fields.
  template <class T>
  void document(const T& m) {
    w_.beginObject();
    fields(*this, m);
    w_.endObject();
  }
};

/// A type with a document's field list.
template <class T>
concept Document = requires(DocumentWriter& v, const T& document) { fields(v, document); };

/// Writes a document as a JSON object (and so lets printJSON write it).
template <Document T>
void write(core::json::Writer& w, const T& document) {
  DocumentWriter(w).document(document);
}

}  // namespace ops
