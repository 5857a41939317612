// Bundle removal: the plan-time disk check and the removal of one approved bundle.
#pragma once

#include "plan.h"

// Sets item.error when the bundle is not (any longer) the folder the plan names.
void isUnchanged(Item& item);

// Removes the item's bundle folder, or stores the first failure's text in item.error.
void removeItem(Item& item);
