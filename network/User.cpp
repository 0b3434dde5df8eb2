/*
 * Defines the single local user record that the program shares.
 */
#include "network/User.h"

CUser gLocalUser;
