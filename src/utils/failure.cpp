/*
 * Turns a failure kind into its text with a single switch whose cases come from a macro, so a name
 * cannot drift from its enumerator. The strings are literals: they live as long as the program,
 * and callers must not free them.
 */
#include "utils/failure.hpp"

namespace vantor {

const char* failureName(Failure f) noexcept {
    switch (f) {
// The argument serves both as enumerator and, through stringizing, as text: VANTOR_NAME(Timeout)
// becomes case Failure::Timeout returning "Timeout". Renaming an enumerator therefore changes the
// text that callers see.
#define VANTOR_NAME(k) \
    case Failure::k:   \
        return #k;
        // The switch has no default, so compilers that warn about unhandled enumerators can point
        // out a kind added to the enum but not here. Order does not matter, but a repeated entry
        // would not compile.
        VANTOR_NAME(OutOfMemory)
        VANTOR_NAME(InvalidHexCharacter)
        VANTOR_NAME(InvalidAddressLength)
        VANTOR_NAME(InvalidPrivateKey)
        VANTOR_NAME(FailedInitialize)
        VANTOR_NAME(ErrorInvalidKey)
        VANTOR_NAME(ErrorSignFailed)
        VANTOR_NAME(InvalidRecoveryID)
        VANTOR_NAME(RecoverFailed)
        VANTOR_NAME(SigningFailed)
        VANTOR_NAME(RpcError)
        VANTOR_NAME(InvalidResponse)
        VANTOR_NAME(InvalidSignature)
        VANTOR_NAME(UnexpectedEndOfInput)
        VANTOR_NAME(UnexpectedToken)
        VANTOR_NAME(InvalidNumber)
        VANTOR_NAME(InvalidString)
        VANTOR_NAME(InvalidEscape)
        VANTOR_NAME(InvalidUtf8)
        VANTOR_NAME(TrailingCharacters)
        VANTOR_NAME(DuplicateField)
        VANTOR_NAME(NestingTooDeep)
        VANTOR_NAME(InvalidValue)
        VANTOR_NAME(HttpTransportFailed)
        VANTOR_NAME(InvalidJsonRpcResponse)
        VANTOR_NAME(JsonRpcError)
        VANTOR_NAME(MissingResult)
        VANTOR_NAME(JsonRpcIdMismatch)
        VANTOR_NAME(StreamTooLong)
        VANTOR_NAME(UnexpectedCharacter)
        VANTOR_NAME(InvalidFormat)
        VANTOR_NAME(UnsupportedUriScheme)
        VANTOR_NAME(UnknownHostName)
        VANTOR_NAME(ConnectionRefused)
        VANTOR_NAME(ConnectionFailed)
        VANTOR_NAME(TlsFailure)
        VANTOR_NAME(CertificateInvalid)
        VANTOR_NAME(HttpProtocolError)
        VANTOR_NAME(HttpHeadersOversize)
        VANTOR_NAME(TooManyHttpRedirects)
        VANTOR_NAME(RedirectWouldResendBody)
        VANTOR_NAME(RedirectWouldDowngrade)
        VANTOR_NAME(UnsupportedContentEncoding)
        VANTOR_NAME(DecompressionFailed)
        VANTOR_NAME(ReadFailed)
        VANTOR_NAME(WriteFailed)
        VANTOR_NAME(HttpClientFailed)
        VANTOR_NAME(Timeout)
        VANTOR_NAME(Cancelled)
        VANTOR_NAME(RpcUrlUnbuildable)
        VANTOR_NAME(RpcClientUnavailable)
        VANTOR_NAME(CallDataUnencodable)
        VANTOR_NAME(BadAccountContracts)
        VANTOR_NAME(BadMetaFactory)
        VANTOR_NAME(UnexpectedResponse)
        VANTOR_NAME(MissingField)
        VANTOR_NAME(Overflow)
        VANTOR_NAME(InvalidCharacter)
#undef VANTOR_NAME
    }
    // Reached only for a value that matches no enumerator, such as an integer cast to Failure; it
    // keeps the result from being null.
    return "Unknown";
}

}  // namespace vantor
