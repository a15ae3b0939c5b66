/*
 * Gives the text each deployments-table column shows, for a full deployment record and for a list
 * row alike. Status reads the lifecycle label in one and the row's Label in the other.
 */
#include "ops/deployment_columns.h"

namespace ops {

std::string_view fieldText(const api::Deployment& d, DeploymentField field) {
  switch (field) {
    case DeploymentField::Name: return d.Name;
    case DeploymentField::Status: return d.lifecycle.Label;
    case DeploymentField::Region: return d.Region;
    case DeploymentField::Updated: return d.UpdatedAt;
    case DeploymentField::ID: return d.ID;
  }
  // Reached only for a value outside the enum; the empty view leaves such a cell blank.
  return {};
}

std::string_view fieldText(const api::DeploymentRow& row, DeploymentField field) {
  switch (field) {
    case DeploymentField::Name: return row.Name;
    case DeploymentField::Status: return row.Label;
    case DeploymentField::Region: return row.Region;
    case DeploymentField::Updated: return row.UpdatedAt;
    case DeploymentField::ID: return row.ID;
  }
  return {};
}

}  // namespace ops
