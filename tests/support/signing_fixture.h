#pragma once
// A document signed with the development key in keys/development-and-tests-only/ (openssl dgst
// -sha256 -sign, the DER signature converted to raw r || s and base64-encoded), so that both
// platforms check a real signature without a signing library of their own.

namespace qm::test {

inline constexpr const char* kSignedDocument =
    "{\"files\":[{\"path\":\"Quillmere.exe\",\"sha256\":"
    "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\"size\":3}],"
    "\"version\":\"1.2.3\"}\n";

inline constexpr const char* kSignedDocumentSignature =
    "Ud39frlBUAu6iVx9LbI6f0iXwERVlc5Rb3dss/OYxCHa1nzfGECI01M0DEmPSOHcL7JAluf/M1DhhyNsr/lc3Q==";

// Base64 of the document's own SHA-256: a development signature.
inline constexpr const char* kSignedDocumentDigestBase64 =
    "SteOWSBLKSyO+zGf11f7sTFB5wYuWre4h7gZS0WWhHo=";

}  // namespace qm::test
