// The list replies read one deployment at a time: a reader that hands each
// deployment to a sink instead of keeping it, used once to check a reply and
// again to write it.
#include "api/deployment_list.h"

namespace api {

namespace {

using detail::FieldReader;
using detail::Reader;
using detail::Token;

/// Reads a list reply with its deployments handed to a sink instead of kept
/// in the reply's list, which stays empty (or absent).
class ListReplyReader : public FieldReader {
 public:
  ListReplyReader(Reader& r, FreeForm freeForm, const DeploymentSink& sink)
      : FieldReader(r), deploymentFreeForm_(freeForm), sink_(sink) {}

  using FieldReader::list;
  void list(std::string_view key, OptionalList<Deployment>& m) {
    if (!take(key)) return;
    sink_.startList();
    status_ = readDeployments(key, m);
  }

 private:
  core::Status readDeployments(std::string_view key, OptionalList<Deployment>& m) {
    const Token t = ZQV_TRY(detail::next(r_));
    if (t == Token::null) {
      m.reset();
      return core::ok();
    }
    if (t != Token::beginArray) return detail::typeError(key, "an array");
    m.emplace();
    for (Token e = ZQV_TRY(detail::next(r_)); e != Token::endArray; e = ZQV_TRY(detail::next(r_))) {
      deployment_ = Deployment{};
      FieldReader reader(r_, deploymentFreeForm_);
      ZQV_TRY(detail::readMembers(r_, e, key, deployment_, reader));
      ZQV_TRY(sink_.deployment(deployment_));
    }
    return core::ok();
  }

  FreeForm deploymentFreeForm_;
  const DeploymentSink& sink_;
  Deployment deployment_;
};

core::Status readListReply(std::string_view body, DeploymentListResponse& head, FieldReader::FreeForm freeForm,
                           const DeploymentSink& sink) {
  return detail::guarded([&]() -> core::Status {
    Reader r(body, core::json::Rest::ignored);
    ListReplyReader v(r, freeForm, sink);
    return detail::readMembers(r, ZQV_TRY(detail::next(r)), "", head, v);
  });
}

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
      write(d);
      return core::ok();
    });
    w_.endArray();
  }

  core::Status status;

 private:
  const DeploymentListReader& reply_;
};

}  // namespace

core::Status decodeReply(std::string& body, DeploymentListReader& out) {
  out.body_ = std::move(body);
  out.head_ = DeploymentListResponse{};
  out.lists_ = 0;
  const DeploymentSink count{[&] { ++out.lists_; }, [](const Deployment&) { return core::ok(); }};
  return readListReply(out.body_, out.head_, FieldReader::FreeForm::checked, count);
}

core::Status DeploymentListReader::forEach(const Visit& visit) const {
  std::size_t list = 0;
  const DeploymentSink lastList{[&] { ++list; },
                                [&](const Deployment& d) { return list == lists_ ? visit(d) : core::ok(); }};
  DeploymentListResponse head;
  return readListReply(body_, head, FieldReader::FreeForm::kept, lastList);
}

core::Status write(core::json::Writer& w, const DeploymentListReader& list) {
  return detail::guarded([&] {
    ListReplyWriter v(w, list);
    w.beginObject();
    fields(v, const_cast<DeploymentListResponse&>(list.head()));
    w.endObject();
    return std::move(v.status);
  });
}

core::Status decodeReply(std::string& body, DeploymentListSink& out) {
  DeploymentListResponse head;
  ZQV_TRY(readListReply(body, head, FieldReader::FreeForm::checked, out.sink));
  if (out.sink.finished) out.sink.finished(head);
  return core::ok();
}

}  // namespace api
