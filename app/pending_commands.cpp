// Temporary bodies for the window's methods until their owners land. Each
// owner deletes its lines here when it defines the method in its own file;
// the file goes when it is empty.
#include "app/orvelle.h"

