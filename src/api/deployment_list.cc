// The list reply read while it arrives. The reply is read in units: the
// start of the reply, one member of the reply object, or one deployment. A
// unit that runs into the end of what has arrived is read again from its
// start once more has come; a unit is read again only after its bytes have
// doubled, so a member of any size is read a few times at most, and nothing
// before the unit being read is kept.
#include "api/deployment_list.h"

#include "core/json_indent.h"
#include "core/varint.h"

namespace api {

namespace {

using core::json::Input;
using core::json::Reader;
using core::json::Rest;
using core::json::Token;

/// The JSON text of a unit that holds one value: the value without the
/// white space and comma before it.
std::string_view valueText(std::string_view unit) {
  const std::size_t start = unit.find_first_not_of(" \t\r\n,");
  return start == std::string_view::npos ? std::string_view() : unit.substr(start);
}

}  // namespace

// ---------------------------------------------------------------- reading

DeploymentListStream::DeploymentListStream(FreeForm freeForm, std::function<void()> startList, Visit visit)
    : freeForm_(freeForm),
      startList_(std::move(startList)),
      visit_(std::move(visit)),
      reader_(std::string_view(), Rest::ignored, Input::partial) {}

void DeploymentListStream::take(std::string_view bytes) {
  if (!status_ || stage_ == Stage::done) return;  // the rest is of no use
  status_ = detail::guarded([&] {
    window_.append(bytes);
    return core::ok();
  });
  if (!status_ || windowOffset_ + window_.size() < readAt_) return;
  readOn(Input::partial);
}

core::Status DeploymentListStream::finish() {
  if (status_ && stage_ != Stage::done) readOn(Input::complete);
  window_ = std::string();
  return std::exchange(status_, core::ok());
}

void DeploymentListStream::readOn(Input input) {
  status_ = detail::guarded([&]() -> core::Status {
    reader_.resume(window_, windowOffset_, input);
    while (stage_ != Stage::done) {
      const Reader::Mark start = reader_.mark();
      core::Status st = unit();
      if (!st && reader_.starved()) {
        reader_.rewind(start);
        const std::size_t end = windowOffset_ + window_.size();
        readAt_ = end + std::max<std::size_t>(end - start.offset, 1);
        break;
      }
      ZQV_TRY(std::move(st));
    }
    // Keep only the unit not yet read.
    const std::size_t consumed = reader_.offset() - windowOffset_;
    window_.erase(0, consumed);
    windowOffset_ += consumed;
    return core::ok();
  });
}

core::Status DeploymentListStream::unit() {
  switch (stage_) {
    case Stage::value: {
      const Token t = ZQV_TRY(detail::next(reader_));
      if (t == Token::null) {
        stage_ = Stage::done;
        return core::ok();
      }
      if (t != Token::beginObject) return detail::typeError("", "an object");
      stage_ = Stage::members;
      return core::ok();
    }
    case Stage::members: {
      const Token t = ZQV_TRY(detail::next(reader_));
      if (t == Token::endObject) {
        stage_ = Stage::done;
        return core::ok();
      }
      if (reader_.text() == "deployments") {
        const Token first = ZQV_TRY(detail::next(reader_));
        startList_();
        if (first == Token::null) {
          head_.Deployments.reset();
          return core::ok();
        }
        if (first != Token::beginArray) return detail::typeError("deployments", "an array");
        head_.Deployments.emplace();
        stage_ = Stage::deployments;
        return core::ok();
      }
      // Another member of the head. Reading it again from its start leaves
      // the same head: its value is stored only once read whole.
      detail::FieldReader v(reader_);
      v.select(reader_.text());
      fields(v, head_);
      if (!v.matched()) ZQV_TRY(detail::skip(reader_, ZQV_TRY(detail::next(reader_))));
      return v.status();
    }
    case Stage::deployments: {
      const std::size_t start = reader_.offset() - windowOffset_;
      const Token t = ZQV_TRY(detail::next(reader_));
      if (t == Token::endArray) {
        stage_ = Stage::members;
        return core::ok();
      }
      deployment_ = Deployment{};
      detail::FieldReader v(reader_, freeForm_);
      ZQV_TRY(detail::readMembers(reader_, t, "deployments", deployment_, v));
      const std::size_t end = reader_.offset() - windowOffset_;
      return visit_(deployment_, valueText(std::string_view(window_).substr(start, end - start)));
    }
    case Stage::done:
      break;
  }
  return core::ok();
}

core::Status readWhole(std::string_view body, ReplyReader& reader) {
  reader.take(body);
  return reader.finish();
}

core::Status decodeReply(std::string& body, DeploymentListSink& out) {
  DeploymentListStream stream(DeploymentListStream::FreeForm::checked, out.sink.startList,
                              [&](const Deployment& d, std::string_view) { return out.sink.deployment(d); });
  return readWhole(body, stream);
}

// ---------------------------------------------------------------- the list kept for writing

namespace {

/// Each deployment kept is its length and form as one number (the length
/// shifted left by one, the low bit set when the text is as received), then
/// its text.
void appendKept(std::string& out, std::string_view text, bool asReceived) {
  core::appendVarint(out, (static_cast<std::uint64_t>(text.size()) << 1) | (asReceived ? 1 : 0));
  out.append(text);
}

struct Kept {
  std::string_view text;
  bool asReceived;
};

/// The kept deployment at `at`, moving `at` past it.
Kept nextKept(std::string_view kept, std::size_t& at) {
  const std::uint64_t v = core::readVarint(kept, at);
  Kept k{kept.substr(at, static_cast<std::size_t>(v >> 1)), (v & 1) != 0};
  at += k.text.size();
  return k;
}

/// Reads one deployment from its JSON text.
core::Status readDeployment(std::string_view text, Deployment& d) {
  Reader r(text, Rest::ignored);
  detail::FieldReader v(r);
  return detail::readMembers(r, ZQV_TRY(detail::next(r)), "deployments", d, v);
}

}  // namespace

void DeploymentListReader::keep(const Deployment& d, std::string_view text) {
  scratch_.clear();
  {
    core::json::Writer w(scratch_, core::json::Style::compact);
    write(w, d);
  }
  const bool asReceived = text.size() < scratch_.size();
  appendKept(kept_, asReceived ? text : std::string_view(scratch_), asReceived);
}

DeploymentListReader::Stream::Stream(DeploymentListReader& out)
    : out_(out),
      stream_(
          DeploymentListStream::FreeForm::kept, [this] { out_.kept_.clear(); },
          [this](const Deployment& d, std::string_view text) {
            out_.keep(d, text);
            return core::ok();
          }) {
  out_ = DeploymentListReader{};
}

core::Status DeploymentListReader::Stream::finish() {
  ZQV_TRY(stream_.finish());
  out_.scratch_ = std::string();
  return detail::guarded([&] {
    out_.head_ = stream_.head();
    return core::ok();
  });
}

core::Status decodeReply(std::string& body, DeploymentListReader& out) {
  DeploymentListReader::Stream stream(out);
  return readWhole(body, stream);
}

core::Status DeploymentListReader::forEach(const Visit& visit) const {
  return detail::guarded([&]() -> core::Status {
    Deployment d;
    for (std::size_t at = 0; at < kept_.size();) {
      d = Deployment{};
      ZQV_TRY(readDeployment(nextKept(kept_, at).text, d));
      ZQV_TRY(visit(d));
    }
    return core::ok();
  });
}

core::Status DeploymentListReader::writeIndented(std::ostream& out) const {
  return detail::guarded([&]() -> core::Status {
    // The head written compact, with an empty list where the deployments go.
    std::string head;
    {
      core::json::Writer w(head, core::json::Style::compact);
      write(w, head_);
    }
    core::json::Indenter indenter(out);
    constexpr std::string_view kListStart = R"({"deployments":[)";
    if (!head_.Deployments) {
      indenter.feed(head);
    } else {
      indenter.feed(kListStart);
      std::string again;
      for (std::size_t at = 0; at < kept_.size();) {
        if (at > 0) indenter.feed(",");
        const Kept k = nextKept(kept_, at);
        if (!k.asReceived) {
          indenter.feed(k.text);
          continue;
        }
        Deployment d;
        ZQV_TRY(readDeployment(k.text, d));
        again.clear();
        {
          core::json::Writer w(again, core::json::Style::compact);
          write(w, d);
        }
        indenter.feed(again);
      }
      indenter.feed(std::string_view(head).substr(kListStart.size()));  // "]" and the rest
    }
    indenter.finish();
    return core::ok();
  });
}

namespace {

/// Writes a list reply whose deployments come from the kept list as they
/// are written; the head's own list is empty or absent.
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
