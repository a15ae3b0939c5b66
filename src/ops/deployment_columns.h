#pragma once
/// The columns of a deployments table, described once for the command
/// line's `zqv deployments` and the interactive list: their titles, their
/// usual widths and the field that each shows.

#include <array>
#include <string_view>

#include "api/records.h"

namespace ops {

enum class DeploymentField { Name, Status, Region, Updated, ID };

struct DeploymentColumn {
  std::string_view title;
  int width = 0;  // characters on the command line, cells in the view
  DeploymentField field = DeploymentField::Name;
};

inline constexpr std::array<DeploymentColumn, 5> kDeploymentColumns{{
    {"Name", 24, DeploymentField::Name},
    {"Status", 18, DeploymentField::Status},
    {"Region", 14, DeploymentField::Region},
    {"Updated", 24, DeploymentField::Updated},
    {"ID", 28, DeploymentField::ID},
}};

/// A field's text as received; Status is the lifecycle label.
std::string_view fieldText(const api::Deployment& d, DeploymentField field);
std::string_view fieldText(const api::DeploymentRow& row, DeploymentField field);

}  // namespace ops
