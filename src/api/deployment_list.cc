// The list replies read while they arrive. A reply is read in units: the
// start of the reply, one member of the reply object, or one item. A
// unit that runs into the end of what has arrived is read again from its
// start once more has come; a unit is read again only after its bytes have
// doubled, so a member of any size is read a few times at most, and nothing
// before the unit being read is kept.
#include "api/deployment_list.h"

#include <array>
#include <span>
#include <vector>

#include "core/json_indent.h"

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

template <class Reply>
ListReplyStream<Reply>::ListReplyStream(FreeForm freeForm, std::function<void()> startList, Visit visit)
    : freeForm_(freeForm),
      startList_(std::move(startList)),
      visit_(std::move(visit)),
      reader_(std::string_view(), Rest::ignored, Input::partial) {}

template <class Reply>
void ListReplyStream<Reply>::take(std::string_view bytes) {
  if (!status_ || stage_ == Stage::done) return;  // the rest is of no use
  status_ = detail::guarded([&] {
    window_.append(bytes);
    return core::ok();
  });
  if (!status_ || windowOffset_ + window_.size() < readAt_) return;
  readOn(Input::partial);
}

template <class Reply>
core::Status ListReplyStream<Reply>::finish() {
  if (status_ && stage_ != Stage::done) readOn(Input::complete);
  window_ = std::string();
  return std::exchange(status_, core::ok());
}

template <class Reply>
void ListReplyStream<Reply>::readOn(Input input) {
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

template <class Reply>
core::Status ListReplyStream<Reply>::unit() {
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
      constexpr std::string_view key = ListOf<Reply>::key;
      if (reader_.text() == key) {
        const Token first = ZQV_TRY(detail::next(reader_));
        startList_();
        if (first == Token::null) {
          ListOf<Reply>::in(head_).reset();
          return core::ok();
        }
        if (first != Token::beginArray) return detail::typeError(key, "an array");
        ListOf<Reply>::in(head_).emplace();
        stage_ = Stage::items;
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
    case Stage::items: {
      const std::size_t start = reader_.offset() - windowOffset_;
      const Token t = ZQV_TRY(detail::next(reader_));
      if (t == Token::endArray) {
        stage_ = Stage::members;
        return core::ok();
      }
      item_ = Item{};
      detail::FieldReader v(reader_, freeForm_);
      ZQV_TRY(detail::readMembers(reader_, t, ListOf<Reply>::key, item_, v));
      const std::size_t end = reader_.offset() - windowOffset_;
      return visit_(item_, valueText(std::string_view(window_).substr(start, end - start)));
    }
    case Stage::done:
      break;
  }
  return core::ok();
}

template class ListReplyStream<DeploymentListResponse>;
template class ListReplyStream<DeploymentEventsResponse>;

core::Status readWhole(std::string_view body, ReplyReader& reader) {
  reader.take(body);
  return reader.finish();
}

core::Status decodeReply(std::string& body, DeploymentListSink& out) {
  DeploymentListStream stream(DeploymentListStream::FreeForm::checked, out.sink.startList,
                              [&](const Deployment& d, std::string_view) { return out.sink.deployment(d); });
  ZQV_TRY(readWhole(body, stream));
  if (out.sink.finished) out.sink.finished(stream.head());
  return core::ok();
}

// ---------------------------------------------------------------- the list kept for writing

namespace {

/// The keys of an item's fields and of the records in it, in the order of
/// the field lists: in the compact form kept, each is written as
/// core::json::kKeyCode and its index, which saves about half of the bytes.
class KeyCodes {
 public:
  template <class Item>
  static const KeyCodes& of() {
    static const KeyCodes codes = [] {
      KeyCodes c;
      Item item{};
      fields(c, item);
      return c;
    }();
    return codes;
  }

  std::span<const std::string_view> keys() const { return keys_; }
  /// The index of `key`, or -1.
  int indexOf(std::string_view key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // The field-list visitor that collects the keys.
  void text(std::string_view key, const auto&, Empty = Empty::written) { add(key); }
  void integer(std::string_view key, const auto&) { add(key); }
  void boolean(std::string_view key, const auto&) { add(key); }
  void any(std::string_view key, const auto&) { add(key); }
  void integerMap(std::string_view key, const auto&, Empty = Empty::written) { add(key); }
  void list(std::string_view key, const auto&) { add(key); }
  template <class T>
  void record(std::string_view key, T& m) {
    add(key);
    fields(*this, m);
  }
  template <class T>
  void maybe(std::string_view key, std::optional<T>&) {
    add(key);
    T m{};
    fields(*this, m);
  }

 private:
  void add(std::string_view key) {
    if (indexOf(key) < 0) keys_.push_back(key);
  }
  std::vector<std::string_view> keys_;
};

/// Writes an item as a compact Writer would, but with each key as
/// core::json::kKeyCode and the key's index among its KeyCodes.
class KeptWriter {
 public:
  KeptWriter(std::string& out, const KeyCodes& codes) : out_(out), codes_(codes) {}

  template <class Item>
  void write(const Item& item) {
    object(item);
  }

  // The field-list visitor.
  void text(std::string_view key, const std::string& m, Empty empty = Empty::written) {
    if (empty == Empty::omitted && m.empty()) return;
    keyOf(key);
    core::json::appendQuoted(out_, m);
  }
  void boolean(std::string_view key, bool m) {
    keyOf(key);
    out_ += m ? "true" : "false";
  }
  template <class T>
  void record(std::string_view key, const T& m) {
    keyOf(key);
    object(m);
  }
  template <class T>
  void maybe(std::string_view key, const std::optional<T>& m) {
    keyOf(key);
    if (m) {
      object(*m);
    } else {
      out_ += "null";
    }
  }
  void any(std::string_view key, const std::optional<core::json::Any>& m) {
    if (!m || m->isNull()) return;
    keyOf(key);
    core::json::Writer w(out_, core::json::Style::compact);
    m->write(w);
  }

 private:
  template <class T>
  void object(const T& m) {
    out_ += '{';
    const bool outer = std::exchange(first_, true);
    fields(*this, const_cast<T&>(m));  // field lists take records to fill; writing only reads them
    first_ = outer;
    out_ += '}';
  }

  void keyOf(std::string_view key) {
    if (!std::exchange(first_, false)) out_ += ',';
    out_ += core::json::kKeyCode;
    out_ += static_cast<char>(indexOf(key));
  }

  /// The key's index, remembered by the address of its text: the field
  /// lists pass the same literals every time.
  int indexOf(std::string_view key) {
    const auto address = reinterpret_cast<std::uintptr_t>(key.data());
    for (std::size_t slot = (address >> 3) % kSlots;; slot = (slot + 1) % kSlots) {
      if (seen_[slot].address == address) return seen_[slot].index;
      if (seen_[slot].address == 0) {
        seen_[slot] = {address, codes_.indexOf(key)};
        return seen_[slot].index;
      }
    }
  }

  static constexpr std::size_t kSlots = 128;  // well above the number of keys
  struct Seen {
    std::uintptr_t address = 0;
    int index = 0;
  };
  std::string& out_;
  const KeyCodes& codes_;
  bool first_ = true;
  std::array<Seen, kSlots> seen_{};
};

/// The kept form of a deployment made JSON again: each coded key spelled out.
void expandKeys(std::string_view coded, std::span<const std::string_view> keys, std::string& out) {
  out.clear();
  bool inString = false;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    const char c = coded[i];
    if (inString) {
      out += c;
      if (c == '\\') out += coded[++i];
      else if (c == '"') inString = false;
    } else if (c == core::json::kKeyCode) {
      out += '"';
      out += keys[static_cast<unsigned char>(coded[++i])];
      out += "\":";
    } else {
      out += c;
      inString = c == '"';
    }
  }
}

/// Reads one item of the list with key `key` from its JSON text.
template <class Item>
core::Status readItem(std::string_view text, std::string_view key, Item& item) {
  Reader r(text, Rest::ignored);
  detail::FieldReader v(r);
  return detail::readMembers(r, ZQV_TRY(detail::next(r)), key, item, v);
}

}  // namespace

template <class Reply>
void KeptListReply<Reply>::keep(const Item& item, std::string_view text) {
  scratch_.clear();
  KeptWriter(scratch_, KeyCodes::of<Item>()).write(item);
  const bool asReceived = text.size() < scratch_.size();
  kept_.add(asReceived ? text : std::string_view(scratch_), asReceived);
}

template <class Reply>
KeptListReply<Reply>::Stream::Stream(KeptListReply& out)
    : out_(out),
      stream_(
          ListReplyStream<Reply>::FreeForm::kept, [this] { out_.kept_.clear(); },
          [this](const Item& item, std::string_view text) {
            out_.keep(item, text);
            return core::ok();
          }) {
  out_ = KeptListReply{};
}

template <class Reply>
core::Status KeptListReply<Reply>::Stream::finish() {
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

template <class Reply>
core::Status KeptListReply<Reply>::forEach(const Visit& visit) const {
  return detail::guarded([&]() -> core::Status {
    Item item;
    std::string expanded;
    return kept_.forEach([&](std::string_view text, bool asReceived) -> core::Status {
      if (!asReceived) {
        expandKeys(text, KeyCodes::of<Item>().keys(), expanded);
        text = expanded;
      }
      item = Item{};
      ZQV_TRY(readItem(text, ListOf<Reply>::key, item));
      return visit(item);
    });
  });
}

template <class Reply>
core::Status KeptListReply<Reply>::writeIndented(std::ostream& out) const {
  return detail::guarded([&]() -> core::Status {
    // The head written compact, with an empty list where the items go: the
    // list is the first member of every reply record read this way.
    std::string head;
    {
      core::json::Writer w(head, core::json::Style::compact);
      write(w, head_);
    }
    const std::string listStart = "{\"" + std::string(ListOf<Reply>::key) + "\":[";
    core::json::Indenter indenter(out, KeyCodes::of<Item>().keys());
    if (!ListOf<Reply>::in(const_cast<Reply&>(head_)) || !head.starts_with(listStart)) {
      indenter.feed(head);
    } else {
      indenter.feed(listStart);
      std::string again;
      bool first = true;
      ZQV_TRY(kept_.forEach([&](std::string_view text, bool asReceived) -> core::Status {
        if (!std::exchange(first, false)) indenter.feed(",");
        if (!asReceived) {
          indenter.feed(text);
          return core::ok();
        }
        Item item;
        ZQV_TRY(readItem(text, ListOf<Reply>::key, item));
        again.clear();
        {
          core::json::Writer w(again, core::json::Style::compact);
          write(w, item);
        }
        indenter.feed(again);
        return core::ok();
      }));
      indenter.feed(std::string_view(head).substr(listStart.size()));  // "]" and the rest
    }
    indenter.finish();
    return core::ok();
  });
}

namespace {

/// Writes a list reply whose items come from the kept list as they are
/// written; the head's own list is empty or absent.
template <class Reply>
class ListReplyWriter : public detail::FieldWriter {
 public:
  using Item = typename ListOf<Reply>::Item;
  ListReplyWriter(core::json::Writer& w, const KeptListReply<Reply>& reply) : FieldWriter(w), reply_(reply) {}

  using FieldWriter::list;
  void list(std::string_view key, const OptionalList<Item>& m) {
    w_.key(key);
    if (!m) return w_.null();
    w_.beginArray();
    status = reply_.forEach([&](const Item& item) {
      write(item);
      return core::ok();
    });
    w_.endArray();
  }

  core::Status status;

 private:
  const KeptListReply<Reply>& reply_;
};

}  // namespace

template <class Reply>
core::Status write(core::json::Writer& w, const KeptListReply<Reply>& list) {
  return detail::guarded([&] {
    ListReplyWriter<Reply> v(w, list);
    w.beginObject();
    fields(v, const_cast<Reply&>(list.head()));
    w.endObject();
    return std::move(v.status);
  });
}

template class KeptListReply<DeploymentListResponse>;
template class KeptListReply<DeploymentEventsResponse>;
template core::Status write(core::json::Writer&, const DeploymentListReader&);
template core::Status write(core::json::Writer&, const EventListReader&);

}  // namespace api
