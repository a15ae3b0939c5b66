// The value readers behind the field lists, and the list reply read twice.
#include "api/records_json.h"


namespace api {

namespace detail {

namespace {

std::unexpected<core::Error> syntaxError(const core::Error& e) { return core::fail("invalid JSON reply: " + e.message); }

}  // namespace

core::Result<Token> next(Reader& r) {
  auto t = r.next();
  if (!t) return syntaxError(t.error());
  return t;
}

core::Status skip(Reader& r, Token first) {
  if (auto st = r.skip(first); !st) return syntaxError(st.error());
  return core::ok();
}

std::unexpected<core::Error> typeError(std::string_view key, std::string_view expected) {
  std::string text = "json: cannot decode ";
  if (key.empty()) {
    text += "reply";
  } else {
    text += '"';
    text += key;
    text += '"';
  }
  text += ": expected ";
  text += expected;
  return core::fail(std::move(text));
}

core::Status readText(Reader& r, Token t, std::string_view key, std::string& out) {
  if (t == Token::string) {
    out.assign(r.text());
  } else if (t != Token::null) {
    return typeError(key, "a string");
  }
  return core::ok();
}

core::Status readMaybeText(Reader& r, Token t, std::string_view key, std::optional<std::string>& out) {
  if (t == Token::null) {
    out.reset();
    return core::ok();
  }
  return readText(r, t, key, out.emplace());
}

core::Status readInteger(Reader& r, Token t, std::string_view key, std::int64_t& out) {
  if (t == Token::null) return core::ok();
  std::optional<std::int64_t> value = t == Token::number ? r.integer() : std::nullopt;
  if (!value) return typeError(key, "an integer");
  out = *value;
  return core::ok();
}

core::Status readBoolean(Reader& r, Token t, std::string_view key, bool& out) {
  if (t == Token::boolean) {
    out = r.flag();
  } else if (t != Token::null) {
    return typeError(key, "a boolean");
  }
  return core::ok();
}

core::Status readAny(Reader& r, Token t, std::optional<core::json::Any>& out) {
  auto value = core::json::Any::read(r, t);
  if (!value) return syntaxError(value.error());
  if (value->isNull()) {
    out.reset();
  } else {
    out = std::move(*value);
  }
  return core::ok();
}

core::Status readIntegerMap(Reader& r, Token t, std::string_view key, std::map<std::string, std::int64_t>& out) {
  if (t == Token::null) return core::ok();
  if (t != Token::beginObject) return typeError(key, "an object");
  for (Token k = ZQV_TRY(next(r)); k != Token::endObject; k = ZQV_TRY(next(r))) {
    std::string name(r.text());
    std::int64_t& slot = out[name];
    ZQV_TRY(readInteger(r, ZQV_TRY(next(r)), name, slot));
  }
  return core::ok();
}

}  // namespace detail

namespace {

using detail::Reader;
using detail::Token;

/// Whether a deployment's free-form fields are kept or only checked.
enum class FreeForm { kept, checked };

/// A FieldReader that checks the *any* values of a record without keeping them.
class CheckingReader : public detail::FieldReader {
 public:
  using FieldReader::FieldReader;
  void any(std::string_view key, std::optional<core::json::Any>&) {
    if (take(key)) readValue([&](Token t) { return detail::skip(r_, t); });
  }
};

/// Reads a list reply with its deployments handed to a sink instead of kept
/// in the head's list, which is left empty (or absent).
class ListReplyReader : public detail::FieldReader {
 public:
  ListReplyReader(Reader& r, FreeForm freeForm, const DeploymentSink& sink) : FieldReader(r), freeForm_(freeForm), sink_(sink) {}

  using FieldReader::list;
  void list(std::string_view key, OptionalList<Deployment>& m) {
    if (!take(key)) return;
    sink_.startList();
    readValue([&](Token t) -> core::Status {
      if (t == Token::null) {
        m.reset();
        return core::ok();
      }
      if (t != Token::beginArray) return detail::typeError(key, "an array");
      m.emplace();
      return elements([&](Token e) -> core::Status {
        deployment_ = Deployment{};
        if (freeForm_ == FreeForm::kept) {
          ZQV_TRY(detail::readRecord(r_, e, key, deployment_));
        } else {
          CheckingReader v(r_);
          ZQV_TRY(detail::readMembers(r_, e, key, deployment_, v));
        }
        return sink_.deployment(deployment_);
      });
    });
  }

 private:
  FreeForm freeForm_;
  const DeploymentSink& sink_;
  Deployment deployment_;
};

core::Status readListReply(std::string_view body, DeploymentListResponse& head, FreeForm freeForm,
                           const DeploymentSink& sink) {
  return detail::guarded([&]() -> core::Status {
    Reader r(body, core::json::Rest::ignored);
    ListReplyReader v(r, freeForm, sink);
    return detail::readMembers(r, ZQV_TRY(detail::next(r)), "", head, v);
  });
}

}  // namespace

core::Status decodeReply(std::string& body, DeploymentListReader& out) {
  out.body_ = std::move(body);
  out.head_ = DeploymentListResponse{};
  out.lists_ = 0;
  const DeploymentSink count{[&] { ++out.lists_; }, [](const Deployment&) { return core::ok(); }};
  return readListReply(out.body_, out.head_, FreeForm::checked, count);
}

core::Status DeploymentListReader::forEach(const Visit& visit) const {
  std::size_t list = 0;
  const DeploymentSink lastList{[&] { ++list; },
                          [&](const Deployment& d) { return list == lists_ ? visit(d) : core::ok(); }};
  DeploymentListResponse head;
  return readListReply(body_, head, FreeForm::kept, lastList);
}

core::Status decodeReply(std::string& body, DeploymentListSink& out) {
  DeploymentListResponse head;
  return readListReply(body, head, FreeForm::checked, out.sink);
}

namespace {

/// Writes a list reply whose deployments come from the reply as they are
/// written; the head's own list is empty or absent.
class ListReplyWriter : public detail::FieldWriter {
 public:
  ListReplyWriter(core::json::Writer& w, const DeploymentListReader& reply) : FieldWriter(w), reply_(reply) {}

  using FieldWriter::list;
  void list(std::string_view key, const OptionalList<Deployment>& m) {
    w_.key(key);
    if (!m) return w_.null();
    w_.beginArray();
    status = reply_.forEach([&](const Deployment& d) {
      writeRecord(d);
      return core::ok();
    });
    w_.endArray();
  }

  core::Status status;

 private:
  const DeploymentListReader& reply_;
};

}  // namespace

core::Status write(core::json::Writer& w, const DeploymentListReader& list) {
  return detail::guarded([&] {
    ListReplyWriter v(w, list);
    w.beginObject();
    fields(v, const_cast<DeploymentListResponse&>(list.head()));
    w.endObject();
    return std::move(v.status);
  });
}

}  // namespace api
