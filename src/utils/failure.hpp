// Failure kinds: every internal operation returns its result or one of these.
// The name of a kind is the single UpperCamelCase word that messages append.
#pragma once

#include <expected>

namespace vantor {

enum class Failure {
    OutOfMemory,
    InvalidHexCharacter,
    InvalidAddressLength,
    // local signer set-up
    InvalidPrivateKey,
    FailedInitialize,
    ErrorInvalidKey,
    ErrorSignFailed,
    InvalidRecoveryID,
    RecoverFailed,
    // signing
    SigningFailed,
    RpcError,
    InvalidResponse,
    InvalidSignature,
    // JSON reader
    UnexpectedEndOfInput,
    UnexpectedToken,
    InvalidNumber,
    InvalidString,
    InvalidEscape,
    InvalidUtf8,
    TrailingCharacters,
    DuplicateField,
    NestingTooDeep,
    // JSON writer
    InvalidValue,
    // JSON-RPC client
    HttpTransportFailed,
    InvalidJsonRpcResponse,
    JsonRpcError,
    MissingResult,
    JsonRpcIdMismatch,
    StreamTooLong,
    UnexpectedCharacter,
    InvalidFormat,
    // built-in HTTP client
    UnsupportedUriScheme,
    UnknownHostName,
    ConnectionRefused,
    ConnectionFailed,
    TlsFailure,
    CertificateInvalid,
    HttpProtocolError,
    HttpHeadersOversize,
    TooManyHttpRedirects,
    RedirectWouldResendBody,
    RedirectWouldDowngrade,
    UnsupportedContentEncoding,
    DecompressionFailed,
    ReadFailed,
    WriteFailed,
    HttpClientFailed,
    Timeout,
    Cancelled,
    // the endpoint of a network operation
    RpcUrlUnbuildable,     // its URL could not be built
    RpcClientUnavailable,  // nor copied for its client
    // building an operation
    CallDataUnencodable,
    // deployment settings that do not parse
    BadAccountContracts,  // a version's implementation, factory or validator
    BadMetaFactory,
    // services
    UnexpectedResponse,
    MissingField,
    Overflow,
    InvalidCharacter,
};

// The kind's name; never null.
const char* failureName(Failure f) noexcept;

template <class T>
using Result = std::expected<T, Failure>;

// A success value that carries nothing.
using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(Failure f) noexcept { return std::unexpected<Failure>(f); }

}  // namespace vantor
