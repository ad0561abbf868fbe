#pragma once

#include <QString>

namespace korvo {

// Protection of passwords that must be sent on later (webspace, DynDNS): XSalsa20-Poly1305
// with a key derived from korvo.key in the program folder (created 0600 on first use) and
// the machine id, so a copied folder on another machine cannot decrypt. The protected form
// is "enc1:" + base64; text without that mark is a clear legacy value and comes back as is.
QString ProtectSecret(const QString& keyFile, const QString& clear);
// The clear text; "" when a marked text cannot be decrypted (other machine, damaged).
QString UnprotectSecret(const QString& keyFile, const QString& stored);
bool isProtectedSecret(const QString& stored);
// Tests only: read the machine id from this file instead of /etc/machine-id ("" restores).
void setMachineIdFileForTests(const QString& path);

// One-way digests for passwords that are only checked (FTP accounts): argon2id in the
// self-describing "$argon2id$..." form. Slow on purpose (tens of ms): never on the GUI thread
// in a loop.
QString HashPassword(const QString& password);
bool VerifyPassword(const QString& digest, const QString& password);
bool isPasswordDigest(const QString& text);

}  // namespace korvo
