// Approval: install folders, catalog components and the fixed rules that let an item be removed.
#pragma once

#include "plan.h"

#include <string>

bool isInInstallRoot(const std::string& name, const std::string& parent, const std::string& home);
bool isApproved(const Item& item, const std::string& home);
