#pragma once
// The computer's own credentials: the device key, DPoP proofs, the vault
// record and the token state of a paired computer.

#include "auth/keys.h"
#include "auth/tokens.h"
#include "auth/vault.h"
