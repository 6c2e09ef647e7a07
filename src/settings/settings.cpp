// Storage of the settings record.
#include "settings/settings.h"

RunSettings runSettings;
