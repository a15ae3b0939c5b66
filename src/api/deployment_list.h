#pragma once
/// The replies with a list (of deployments, of events), read while they
/// arrive, one item at a time: a list of any length costs little more than
/// what is kept of it, whatever its items, and the reading overlaps the
/// transfer. Nothing is taken as good before the whole reply has been read.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/records.h"
#include "api/records_json.h"
#include "api/transport.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/text_store.h"

namespace api {

/// A reply read while it arrives: the transport hands it the body piece by
/// piece, and finish() says, once the body is whole, whether it was good.
struct ReplyReader : BodyReader {
  virtual core::Status finish() = 0;
};

/// Takes the deployments of a list reply one at a time, each once it has
/// been read whole. The reply may still turn out malformed after some came.
struct DeploymentSink {
  /// A "deployments" key: its list replaces any list before it.
  std::function<void()> startList;
  std::function<core::Status(const Deployment&)> deployment;
  /// Optional: the rest of the reply (updatedAt, counts), once it was read whole.
  std::function<void(const DeploymentListResponse&)> finished = nullptr;
};

/// Which list of a reply is read one item at a time: its key, and the
/// member of the reply record that holds it (kept empty or absent).
template <class Reply>
struct ListOf;
template <>
struct ListOf<DeploymentListResponse> {
  using Item = Deployment;
  static constexpr std::string_view key = "deployments";
  static OptionalList<Deployment>& in(DeploymentListResponse& r) { return r.Deployments; }
};
template <>
struct ListOf<DeploymentEventsResponse> {
  using Item = Event;
  static constexpr std::string_view key = "events";
  static OptionalList<Event>& in(DeploymentEventsResponse& r) { return r.Events; }
};

/// Reads a reply with a list (the deployments, the events) while it
/// arrives. What it keeps is the item being read: its bytes, from its first
/// to the last that has arrived.
template <class Reply>
class ListReplyStream final : public ReplyReader {
 public:
  using Item = typename ListOf<Reply>::Item;
  /// Called with each item and its JSON text as received.
  using Visit = std::function<core::Status(const Item&, std::string_view text)>;
  using FreeForm = detail::FieldReader::FreeForm;
  ListReplyStream(FreeForm freeForm, std::function<void()> startList, Visit visit);

  void take(std::string_view bytes) override;
  core::Status finish() override;

  /// The reply without its items: the list is empty, or absent when the
  /// reply had none (or null).
  const Reply& head() const { return head_; }
  /// The bytes of the reply taken so far.
  std::size_t received() const { return windowOffset_ + window_.size(); }

 private:
  enum class Stage : std::uint8_t { value, members, items, done };
  void readOn(core::json::Input input);
  core::Status unit();

  FreeForm freeForm_;
  std::function<void()> startList_;
  Visit visit_;
  std::string window_;           // the reply from the unit being read on
  std::size_t windowOffset_ = 0; // where window_ starts in the reply
  std::size_t readAt_ = 0;       // read on once the reply is this long
  core::json::Reader reader_;
  Stage stage_ = Stage::value;
  core::Status status_;          // the first error
  Reply head_;
  Item item_;
};
using DeploymentListStream = ListReplyStream<DeploymentListResponse>;
using EventListStream = ListReplyStream<DeploymentEventsResponse>;

/// A reply with a list, kept until it is written (zqv deployments --json,
/// deployments events --json). Each item is kept in the shorter of two
/// forms: as it will be written (compact, its known keys coded in two bytes;
/// the common case, written out with little more work than a copy), or as
/// it came (read again when it is written). So it never holds more than the
/// reply and a few bytes per item.
template <class Reply>
class KeptListReply {
 public:
  using Item = typename ListOf<Reply>::Item;
  using Visit = std::function<core::Status(const Item&)>;
  /// Reads the reply while it arrives into a KeptListReply.
  class Stream;

  const Reply& head() const { return head_; }
  /// Calls `visit` with each item in the service's order.
  core::Status forEach(const Visit& visit) const;
  /// Writes the reply to `out` as indented JSON, as a Writer of the indented
  /// style writes it, without a line feed after it. The error is about the
  /// reply (out of memory); the caller checks the stream.
  core::Status writeIndented(std::ostream& out) const;

 private:
  void keep(const Item& item, std::string_view text);

  Reply head_;
  core::TextStore kept_;  // each item's text, flagged when it is as received
  std::string scratch_;
};

template <class Reply>
class KeptListReply<Reply>::Stream final : public ReplyReader {
 public:
  explicit Stream(KeptListReply& out);
  void take(std::string_view bytes) override { stream_.take(bytes); }
  core::Status finish() override;

 private:
  KeptListReply& out_;
  ListReplyStream<Reply> stream_;
};
using DeploymentListReader = KeptListReply<DeploymentListResponse>;
using EventListReader = KeptListReply<DeploymentEventsResponse>;

/// Reads a whole list reply at once (as when it was not read while arriving).
core::Status decodeReply(std::string& body, DeploymentListReader& out);
/// Writes the list reply through `w`, reading its items as they are written.
template <class Reply>
core::Status write(core::json::Writer& w, const KeptListReply<Reply>& list);

/// Takes the events of an events reply one at a time, as DeploymentSink.
struct EventSink {
  std::function<void()> startList;
  std::function<core::Status(const Event&)> event;
};

/// A sink for a whole list reply read at once.
struct DeploymentListSink {
  const DeploymentSink& sink;
};
core::Status decodeReply(std::string& body, DeploymentListSink& out);

/// Feeds `body` to `reader` whole and finishes it.
core::Status readWhole(std::string_view body, ReplyReader& reader);

}  // namespace api
