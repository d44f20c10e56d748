#pragma once

// The signature check of code fetched from a recorder. A signed file is the file's bytes
// followed by a DER CMS signature (SHA-256) over them, the signature's length and a fixed mark
// (setup_limits.h). The signers trusted are the certificates of a PEM file named by a library
// setting; without that setting nothing is trusted.

#include <string>

// The trust anchors' file; empty trusts nothing. Set once at pelvar_init from the environment
// (PELVAR_SETUP_TRUST) and by tests.
void dl_setup_set_trust(const char* pemPath);
std::string dl_setup_trust();

// Checks the file open on fd (its whole content, from offset 0). On success returns 0 and the
// length of the signed part in *signedSize; -1 for an unsigned, altered or untrusted file.
int dl_setup_verify_fd(int fd, long long* signedSize);
