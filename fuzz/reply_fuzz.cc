// Fuzzes whole replies through every way the client decodes them, with
// nesting and size pushed far beyond what the input alone could reach.
//
// The first byte picks where the rest of the input (a fragment) goes, the
// second how often or how deep:
//   0  the fragment is the whole reply
//   1  a free-form field nested n*8 levels deep around the fragment
//   2  a list of n deployments whose receipt is the fragment
//   3  a list of n deployments, the fragment as the value of a field the
//      third byte picks (its own text is not part of the fragment)
//
// Invariants: every decoder gives the same verdict and the same error text
// for a reply, whether it has the reply whole or in pieces as the transport
// hands them over; what the list commands write while they read the reply
// again, and what they write of a reply kept while it arrived, equals what
// writing the whole decoded reply gives; the rows are those of
// the decoded deployments; a decoded reply written and decoded again is
// written the same.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/deployment_list.h"
#include "api/records_json.h"
#include "check.h"
#include "core/json.h"

namespace {

constexpr std::string_view kKeys[] = {"id",          "name",           "lifecycle",     "providerJob",
                                      "attachVerified", "providerReceipt", "verification", "endpoints",
                                      "unknown",     "attachTestJob"};

std::string deployment(int i, std::string_view key, std::string_view value) {
  std::string d = R"({"id":"dep-)" + std::to_string(i) + R"(","name":"lab","lifecycle":{"label":"Ready"},")";
  d += key;
  d += "\":";
  d += value;
  return d + "}";
}

std::string reply(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t shape = data[0] % 4;
  const std::size_t n = size > 1 ? data[1] : 0;
  const std::size_t skip = shape == 3 ? 3 : 2;
  const std::string_view fragment(reinterpret_cast<const char*>(data) + std::min(skip, size),
                                  size - std::min(skip, size));
  switch (shape) {
    case 0: return std::string(fragment);
    case 1: {
      std::string body = R"({"deployments":[{"id":"a","providerReceipt":)";
      body.append(n * 8, '[');
      body += fragment;
      body.append(n * 8, ']');
      return body + "}]}";
    }
    default: {
      const std::string_view key = shape == 2 ? "providerReceipt" : kKeys[size > 2 ? data[2] % std::size(kKeys) : 0];
      std::string body = R"({"deployments":[)";
      for (std::size_t i = 0; i < n; ++i) {
        if (i) body += ',';
        body += deployment(static_cast<int>(i), key, fragment);
      }
      return body + R"(],"updatedAt":"t","counts":{"total":1}})";
    }
  }
}

std::string indented(const auto& value) {
  std::string out;
  core::json::Writer w(out, core::json::Style::indented);
  write(w, value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string body = reply(data, size);

  api::DeploymentListResponse whole;
  const auto decoded = api::decode(body, whole);

  api::DeploymentListReader reader;
  std::string copy = body;
  const auto checked = api::decodeReply(copy, reader);

  // In pieces of 1 to 31 bytes, their sizes drawn from the input.
  api::DeploymentListReader pieces;
  api::DeploymentListReader::Stream arriving(pieces);
  for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
    const std::size_t piece = std::min<std::size_t>(1 + data[i % size] % 31, body.size() - at);
    arriving.take(std::string_view(body).substr(at, piece));
    at += piece;
  }
  const auto arrived = arriving.finish();

  std::vector<api::DeploymentRow> rows;
  const api::DeploymentSink sink{[&] { rows.clear(); },
                                 [&](const api::Deployment& d) {
                                   rows.push_back(api::rowOf(d));
                                   return core::ok();
                                 }};
  api::DeploymentListSink rowReply{sink};
  copy = body;
  const auto read = api::decodeReply(copy, rowReply);

  fuzz::check(decoded.has_value() == checked.has_value() && decoded.has_value() == read.has_value() &&
                  decoded.has_value() == arrived.has_value(),
              "every list decoder gives the same verdict");
  if (!decoded) {
    fuzz::check(!decoded.error().message.empty(), "a refused reply has a message");
    fuzz::check(decoded.error().message == checked.error().message && checked.error().message == read.error().message &&
                    read.error().message == arrived.error().message,
                "every list decoder gives the same error", decoded.error().message);
  } else {
    const std::string written = indented(whole);
    std::string streamed;
    {
      core::json::Writer w(streamed, core::json::Style::indented);
      fuzz::check(write(w, reader).has_value(), "a checked list is written");
    }
    fuzz::check(streamed == written, "the list written while read again is the whole list", written);
    std::ostringstream kept;
    fuzz::check(pieces.writeIndented(kept).has_value(), "a list kept while it arrived is written");
    fuzz::check(kept.str() == written, "the list kept while it arrived is the whole list", written);
    std::vector<api::DeploymentRow> expected;
    for (const auto& d : whole.Deployments.value_or(std::vector<api::Deployment>{})) expected.push_back(api::rowOf(d));
    fuzz::check(rows == expected, "the rows are those of the decoded deployments");

    api::DeploymentListResponse again;
    fuzz::check(api::decode(written, again).has_value(), "a written list decodes", written);
    fuzz::check(indented(again) == written, "a list survives writing and decoding", written);
  }

  // The other replies that carry free-form values, and the error body.
  api::DeploymentDetailResponse detail;
  (void)api::decode(body, detail);
  api::DeploymentActionResponse action;
  if (api::decode(body, action)) {
    api::DeploymentActionResponse again;
    fuzz::check(api::decode(core::json::encode(action), again).has_value(), "a written action reply decodes");
  }
  api::HttpResponse error{500, body};
  fuzz::check(!api::decodeAPIError(error).message.empty(), "an error reply has a text");
  return 0;
}
