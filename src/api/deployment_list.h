#pragma once
/// The deployment list reply, read while it arrives, one deployment at a
/// time: a list of any length costs little more than what is kept of it, and
/// the reading overlaps the transfer. Nothing is taken as good before the
/// whole reply has been read.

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
};

/// Reads a list reply while it arrives. What it keeps is the deployment
/// being read: its bytes, from its first to the last that has arrived.
class DeploymentListStream final : public ReplyReader {
 public:
  /// Called with each deployment and its JSON text as received.
  using Visit = std::function<core::Status(const Deployment&, std::string_view text)>;
  using FreeForm = detail::FieldReader::FreeForm;
  DeploymentListStream(FreeForm freeForm, std::function<void()> startList, Visit visit);

  void take(std::string_view bytes) override;
  core::Status finish() override;

  /// The reply without its deployments: updatedAt, counts, and a list that
  /// is empty, or absent when the reply had none (or null).
  const DeploymentListResponse& head() const { return head_; }

 private:
  enum class Stage : std::uint8_t { value, members, deployments, done };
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
  DeploymentListResponse head_;
  Deployment deployment_;
};

/// The list reply of the commands that print every deployment as JSON, kept
/// until it is written. Each deployment is kept in the shorter of two forms:
/// as it will be written (compact, with its known keys coded in two bytes;
/// the common case, written out with little more work than a copy), or as it
/// came (read again when it is written), so it never holds more than the
/// reply and a few bytes per deployment.
class DeploymentListReader {
 public:
  using Visit = std::function<core::Status(const Deployment&)>;
  /// Reads the reply while it arrives into `out`.
  class Stream;

  const DeploymentListResponse& head() const { return head_; }
  /// Calls `visit` with each deployment in the service's order.
  core::Status forEach(const Visit& visit) const;
  /// Writes the reply to `out` as indented JSON, as a Writer of the indented
  /// style writes it, without a line feed after it. The error is about the
  /// reply (out of memory); the caller checks the stream.
  core::Status writeIndented(std::ostream& out) const;

 private:
  friend class Stream;
  void keep(const Deployment& d, std::string_view text);

  DeploymentListResponse head_;
  core::TextStore kept_;  // each deployment's text, flagged when it is as received
  std::string scratch_;
};

class DeploymentListReader::Stream final : public ReplyReader {
 public:
  explicit Stream(DeploymentListReader& out);
  void take(std::string_view bytes) override { stream_.take(bytes); }
  core::Status finish() override;

 private:
  DeploymentListReader& out_;
  DeploymentListStream stream_;
};

/// Reads a whole list reply at once (as when it was not read while arriving).
core::Status decodeReply(std::string& body, DeploymentListReader& out);
/// Writes the list reply through `w`, reading its deployments as they are written.
core::Status write(core::json::Writer& w, const DeploymentListReader& list);

/// A sink for a whole list reply read at once.
struct DeploymentListSink {
  const DeploymentSink& sink;
};
core::Status decodeReply(std::string& body, DeploymentListSink& out);

/// Feeds `body` to `reader` whole and finishes it.
core::Status readWhole(std::string_view body, ReplyReader& reader);

}  // namespace api
