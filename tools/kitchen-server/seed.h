#pragma once

#include "kitchen-server/sqlite.h"

namespace kitchen {

// Creates the tables and fills in the demo kitchen: five stations with their devices and a
// catalogue of about sixty dishes. Credentials are the store's business.
void createDemoKitchen(Database& db);

}  // namespace kitchen
