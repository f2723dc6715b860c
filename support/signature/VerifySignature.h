#pragma once

#include <cstdint>
#include <string>

// Verdict of the code-signature check. Callers start nothing but an accepted
// executable.
enum SignatureVerdict : int32_t {
    SIGNATURE_ACCEPTED = 0,
    SIGNATURE_REJECTED = 5,
};

// Decides whether the executable (or bundle) at the path was signed by the
// maker: the code-signing tool must verify its signature strictly and anchored
// to the platform vendor's certification authority, and the leaf certificate
// must name exactly the maker's signing identity (BuildSettings::
// kExpectedSigningIdentity) and be issued under "Apple Certification
// Authority". Anything else, the tool's absence included, rejects.
// Stateless; calls from several threads do not interfere.
SignatureVerdict VerifySignatureFromExecuteFile(const std::wstring& path);

// The issuer text the leaf certificate must carry, and the requirement the
// code-signing tool is asked to test (for a development signing chain that
// the check must accept).
const char* RequiredSigningIssuer();
const char* SigningRequirementArgument();
