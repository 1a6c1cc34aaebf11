/**
 * @file vantor_aa.h
 * @brief C interface of libvantor_aa.
 *
 * Drives ERC-4337 smart accounts owned by one ECDSA key: Tessel accounts at
 * their counterfactual addresses on EntryPoint v0.7, and the key's own
 * address as an EIP-7702 account on EntryPoint v0.8. Counterfactual
 * addresses, call encoding, building, hashing, signing and serialising user
 * operations, EIP-7702 authorizations, and sending operations end to end.
 *
 * Conventions
 *  - Every function that can fail returns an aa_status: AA_OK (0) on success,
 *    one of the AA_ERR_* values otherwise. Many failures also record a
 *    human-readable message, read with aa_get_last_error() on the same thread.
 *    Nothing clears a message: it describes the most recent failure that
 *    recorded one on that thread.
 *  - Pointer arguments are checked first, in the documented order; the first
 *    null one decides the status and records no message. Each function lists
 *    them under "Checks, in order"; its list of return values tells the
 *    status of each check.
 *  - On failure, output arguments are left untouched and nothing stays
 *    allocated.
 *  - Handles (aa_context, aa_signer, aa_account, aa_userop) are released only
 *    by their own destroy functions. Byte buffers the library hands to the
 *    host come from the C heap, carry an explicit length, are not
 *    NUL-terminated, and are released with aa_free().
 *  - Byte strings written as text are "0x" followed by two lowercase hex
 *    digits per byte; 256-bit values are 32 bytes, big-endian.
 *  - The library starts no thread and keeps no global state except the
 *    per-thread message and the per-thread record of the last JSON-RPC
 *    error. Contexts, signers and accounts are only read by operations and
 *    may be shared between threads as long as nobody changes hooks or
 *    options or destroys them meanwhile (a context's pooled connections are
 *    guarded by a lock of its own); a user operation must not be used from
 *    two threads at once.
 *  - Records the host passes with a struct_size field (aa_http_options,
 *    aa_send_options, aa_authorization, aa_revert, aa_receipt) carry sizeof
 *    of the record as the host compiled it; a size smaller than this
 *    release's first record is refused with AA_ERR_INVALID_ARGUMENT.
 */
#ifndef VANTOR_AA_H
#define VANTOR_AA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @def AA_API
 * @brief Marks the functions the shared library exports (default visibility
 *        with GCC and compatible compilers; empty elsewhere).
 */
#if defined(__GNUC__)
#define AA_API __attribute__((visibility("default")))
#else
#define AA_API
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_version_errors Version and errors
 * @brief The library's version, status codes, the per-thread message and the
 *        per-thread record of the last JSON-RPC error reply.
 * @{
 */

/* The version of this header. aa_version() tells the version of the library
 * actually loaded. */
/** Major version of this header. */
#define AA_VERSION_MAJOR 0
/** Minor version of this header. */
#define AA_VERSION_MINOR 2
/** Patch version of this header. */
#define AA_VERSION_PATCH 0
/** Version of this header as text. */
#define AA_VERSION_STRING "0.2.0"
/** Version of this header as one number: major * 10000 + minor * 100 + patch. */
#define AA_VERSION_NUMBER (AA_VERSION_MAJOR * 10000 + AA_VERSION_MINOR * 100 + AA_VERSION_PATCH)

/** The version text of the loaded library ("0.2.0" for this release),
 *  NUL-terminated, static; never null.
 *  @return The version text. */
AA_API const char* aa_version(void);

/* ------------------------------------------------------------------------ */
/* Status codes and error reporting                                          */
/* ------------------------------------------------------------------------ */

/** Outcome of an operation: 0 for success, one of AA_ERR_* otherwise. Middleware
 *  callbacks return the same codes. */
typedef int32_t aa_status;

#define AA_OK 0                      /**< success */
#define AA_ERR_NULL_ARGUMENT 1       /**< a required pointer argument is null */
#define AA_ERR_OUT_OF_MEMORY 3       /**< an allocation failed */
#define AA_ERR_INVALID_PRIVATE_KEY 4 /**< no usable private key */
#define AA_ERR_INVALID_VERSION 5     /**< the account version is not 0, 1 or 2 */
#define AA_ERR_NULL_CONTEXT 6        /**< the context handle is null */
#define AA_ERR_NULL_ACCOUNT 7        /**< the account handle is null */
#define AA_ERR_NULL_USEROP 8         /**< the user-operation handle is null */
#define AA_ERR_ADDRESS_DERIVATION 9  /**< computing the account address failed */
#define AA_ERR_ENCODING 10           /**< encoding call, batch or factory data failed */
#define AA_ERR_HASH 11               /**< computing the user-operation hash failed */
#define AA_ERR_SIGNING 12            /**< producing a signature failed */
#define AA_ERR_RPC 13                /**< endpoint, client set-up or an RPC call failed */
#define AA_ERR_GAS_ESTIMATION 14     /**< eth_estimateUserOperationGas failed */
#define AA_ERR_PAYMASTER 15          /**< using the paymaster service failed */
#define AA_ERR_INVALID_CALLS 16      /**< the call list is null or empty */
#define AA_ERR_JSON_PARSE 18         /**< JSON input null, unreadable, not an object, or incomplete */
#define AA_ERR_JSON_SERIALIZE 19     /**< producing JSON output failed */
#define AA_ERR_NO_GAS_MIDDLEWARE 20  /**< a send needs gas prices but no gas middleware is set */
#define AA_ERR_RECEIPT_TIMEOUT 22    /**< no receipt arrived within the time limit */
#define AA_ERR_RECEIPT 23            /**< receipt polling failed to run */
#define AA_ERR_NULL_SIGNER 24        /**< the signer, or what defines one, is null */
#define AA_ERR_CANCELLED 25          /**< the host's cancel hook stopped the operation */
#define AA_ERR_INVALID_ARGUMENT 26   /**< an argument's value is not acceptable (e.g. a record's struct_size) */
#define AA_ERR_ACCOUNT_CODE 27       /**< an EIP-7702 account's address holds code other than its delegation */

/** The name of a status as its macro is spelled ("AA_OK", "AA_ERR_RPC", ...),
 *  or "AA_ERR_UNKNOWN" for any other value. Static text; never null.
 *  @param status Any value.
 *  @return The name, NUL-terminated. */
AA_API const char* aa_status_name(aa_status status);

/** The last message recorded on the calling thread, NUL-terminated, or "" when
 *  there is none. Never null. The pointer stays valid, and the text unchanged,
 *  until the next message is recorded on this thread; do not use it after the
 *  thread ends.
 *  @return The message text. */
AA_API const char* aa_get_last_error(void);

/** The last JSON-RPC error reply of the calling thread. */
typedef struct aa_rpc_error {
    int64_t code;        /**< the reply's error code (0 when missing or not an integer) */
    int32_t http_status; /**< HTTP status of that reply, 0 when a transport callback answered */
    const char* method;  /**< the method that failed */
    const char* message; /**< the server's message text, as received (not escaped); "" when missing */
    const char* data;    /**< the error's "data" member as compact JSON text (a string comes back
                              quoted), "" when absent */
} aa_rpc_error;

/** Reads the record of the last JSON-RPC error reply received on the calling
 *  thread. Every operation that makes JSON-RPC calls (aa_send_userop,
 *  aa_send_userop_with, aa_prepare_userop, aa_userop_send, aa_gas_vantor,
 *  aa_gas_node, aa_paymaster_vantor, aa_account_get_nonce,
 *  aa_account_is_deployed, aa_wait_for_user_operation_receipt,
 *  aa_userop_sign, aa_account_sign_authorization, aa_verify_signature,
 *  aa_get_user_operation_status, aa_userop_replace) clears the record when
 *  it starts; each error reply during it fills the record, the last one
 *  winning. Returns 1 and fills *out when
 *  the record is set, else 0 (also for a null out). message and data are
 *  valid UTF-8 of at most 4096 bytes (longer texts are cut at a character
 *  boundary, without a marker). A message holding U+0000 reads, as a C
 *  string, only up to it; data is JSON text, where it stays escaped as
 *  "\u0000". An error member that is not an object gives
 *  code 0 and its compact JSON as the message. The texts live in thread-local
 *  storage until the next such operation on this thread.
 *  @param out Receives the record; may be null.
 *  @retval 1 The record is set and `*out` is filled.
 *  @retval 0 No record is set, or out is null. */
AA_API int aa_get_last_rpc_error(aa_rpc_error* out);

/** @} */

/* ------------------------------------------------------------------------ */
/* Revert reasons                                                            */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_reverts Revert reasons
 * @brief Why the EntryPoint, an account, a paymaster or a call refused:
 *        ABI revert data decoded, and the reason of the last refusal.
 * @{
 */

#define AA_REVERT_NONE 0        /**< no revert data */
#define AA_REVERT_ERROR 1       /**< Error(string) */
#define AA_REVERT_PANIC 2       /**< Panic(uint256) */
#define AA_REVERT_CUSTOM 3      /**< any other selector: selector and raw arguments */
#define AA_REVERT_ENTRY_POINT 4 /**< the EntryPoint's FailedOp / FailedOpWithRevert, or an "AAnn" reason */

/** A decoded revert reason. Texts are NUL-terminated valid UTF-8 (a
 *  malformed sequence reads as U+FFFD), cut at a character boundary to fit. */
typedef struct aa_revert {
    uint32_t struct_size;       /**< sizeof(aa_revert) as the host compiled it */
    int32_t kind;               /**< AA_REVERT_* */
    char entry_point_code[5];   /**< "AA23" and NUL when the EntryPoint named one, else "" */
    char message[512];          /**< ERROR: the reason string; PANIC: the code's standard name
                                     ("arithmetic overflow", ...); CUSTOM: the whole revert data as
                                     "0x" hex (as many whole bytes as fit); ENTRY_POINT: the
                                     EntryPoint's reason ("AA23 reverted"), or the code's short
                                     meaning when only the code is known */
    uint64_t panic_code;        /**< PANIC, and an inner Panic (values above 2^64-1 saturate) */
    uint8_t selector[4];        /**< CUSTOM, and the inner selector of FailedOpWithRevert */
    int32_t inner_kind;         /**< ENTRY_POINT: the kind of the account's or paymaster's own
                                     revert (AA_REVERT_NONE when there is none) */
    char inner_message[512];    /**< its message, as message is for that kind */
} aa_revert;

/** Decodes ABI revert data, offline: Error(string), Panic(uint256), the
 *  EntryPoint's FailedOp(uint256,string) and
 *  FailedOpWithRevert(uint256,string,bytes) (its inner data decoded as the
 *  inner fields; inner data that does not read as Error or Panic is CUSTOM),
 *  or any other selector as CUSTOM. Empty data gives AA_REVERT_NONE. The
 *  record is cleared (struct_size kept) before it is filled.
 *  Checks, in order: out, data (may be null only when data_len is 0),
 *  out->struct_size.
 *  @param data The revert data.
 *  @param data_len Its length in bytes.
 *  @param out Receives the decoded reason.
 *  @retval AA_OK Decoded.
 *  @retval AA_ERR_NULL_ARGUMENT out is null, or data is null with a length.
 *  @retval AA_ERR_INVALID_ARGUMENT out->struct_size is smaller than this
 *          release's record, or the data is not a whole ABI encoding of its
 *          selector's arguments (shorter than a selector, a length or
 *          offset pointing outside the data); with a message. */
AA_API aa_status aa_decode_revert(const uint8_t* data, size_t data_len, aa_revert* out);

/** Reads the reason the last JSON-RPC error reply on the calling thread
 *  carried (the reply aa_get_last_rpc_error describes), by the rules of
 *  aa_get_last_rpc_error (thread-local, cleared when a network operation
 *  starts; a later error reply without a reason clears it). Set when an
 *  error reply carries
 *  an EntryPoint code or revert data, however the bundler writes them: an
 *  "AAnn" code anywhere in the message is the EntryPoint code; hex revert
 *  data in "data" (a string, or a string member of it), or in the message
 *  when it reads as ABI revert data, is decoded as by aa_decode_revert;
 *  otherwise the text after "AAnn reverted" is the inner reason (an Error's
 *  text as its message, a Panic named without its code as AA_REVERT_PANIC
 *  with panic_code 0). A call that reverts during estimation carries no
 *  EntryPoint code, only its own revert.
 *  @param out Receives the reason; may be null.
 *  @retval 1 A reason is set and `*out` is filled.
 *  @retval 0 None is set, out is null, or out->struct_size is smaller than
 *          this release's record. */
AA_API int aa_get_last_revert(aa_revert* out);

/** @} */

/**
 * @defgroup grp_memory Memory
 * @brief Releasing the byte buffers the library hands to the host.
 * @{
 */

/** Releases a buffer the library handed to the host (user-operation JSON,
 *  receipt JSON, paymaster data). A null pointer is ignored. Never use it on a
 *  handle.
 *  @param ptr The buffer, or null. */
AA_API void aa_free(void* ptr);

/** @} */

/* ------------------------------------------------------------------------ */
/* Hooks                                                                     */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_context Context and middleware
 * @brief A context (one chain, one JSON-RPC endpoint) and the hooks a host
 *        installs on it: gas and paymaster middleware, an HTTP transport, the
 *        paymaster context.
 * @{
 */

/** @ingroup grp_context
 *  One chain and one JSON-RPC endpoint, with hooks. */
typedef struct aa_context aa_context;

/** Fee values filled by a gas middleware. */
typedef struct aa_gas_price {
    uint64_t max_fee_per_gas;          /**< becomes maxFeePerGas */
    uint64_t max_priority_fee_per_gas; /**< becomes maxPriorityFeePerGas */
} aa_gas_price;

/** Gas middleware: fills *out for a send on ctx and returns AA_OK, or returns a
 *  non-zero status (after recording a message), which ends the send with that
 *  status. Called on the sending thread.
 *  @param ctx The context of the send.
 *  @param out The fees to fill.
 *  @return AA_OK, or the status that ends the send. */
typedef aa_status (*aa_gas_middleware_fn)(aa_context* ctx, aa_gas_price* out);

/** Sponsorship data filled by a paymaster middleware. */
typedef struct aa_paymaster_result {
    uint8_t paymaster[20];                     /**< paymaster contract address */
    uint64_t paymaster_verification_gas_limit; /**< not read by the library */
    uint64_t paymaster_post_op_gas_limit;      /**< read in the stub phase */
    uint8_t* paymaster_data;                   /**< C-heap buffer handed to the library, or none */
    size_t paymaster_data_len;                 /**< 0 means no data; the pointer is then ignored */
} aa_paymaster_result;

/** Paymaster middleware: given the user operation as compact JSON text (not
 *  NUL-terminated), the EntryPoint address text, the chain id and whether
 *  final data (is_final != 0) or stub data (0) is asked for, fills *out and
 *  returns AA_OK, or returns a non-zero status (after recording a message).
 *  On AA_OK the library takes paymaster_data (when both pointer and length are
 *  non-zero) and releases it with free().
 *  @param ctx The context of the send.
 *  @param user_op_json The user operation as compact JSON text.
 *  @param user_op_json_len Length of user_op_json in bytes.
 *  @param entry_point The EntryPoint address text.
 *  @param chain_id The chain id.
 *  @param is_final Non-zero for final data, 0 for stub data.
 *  @param out The sponsorship data to fill.
 *  @return AA_OK, or a non-zero status. */
typedef aa_status (*aa_paymaster_middleware_fn)(aa_context* ctx, const uint8_t* user_op_json,
                                                size_t user_op_json_len, const char* entry_point,
                                                uint64_t chain_id, int32_t is_final,
                                                aa_paymaster_result* out);

/** HTTP transport: POSTs body (compact JSON, not NUL-terminated) to url with
 *  content type application/json and returns 0 with the response body in
 *  `*out_response` / `*out_response_len`, or non-zero when no response body
 *  was obtained. On 0 the library copies the body and releases `*out_response`
 *  with free(), so it must come from the C heap (null is allowed with length
 *  0). url and body are valid only during the call.
 *  @param user_data The pointer given to aa_context_set_http_transport.
 *  @param url The endpoint URL, NUL-terminated.
 *  @param body The request body.
 *  @param body_len Length of body in bytes.
 *  @param out_response Receives the response body (C heap).
 *  @param out_response_len Receives the length of the response body.
 *  @retval 0 A response body was obtained.
 *  @retval non-zero No response body was obtained. */
typedef int (*aa_http_transport_fn)(void* user_data, const char* url, const uint8_t* body,
                                    size_t body_len, uint8_t** out_response,
                                    size_t* out_response_len);

/* ------------------------------------------------------------------------ */
/* Context                                                                   */
/* ------------------------------------------------------------------------ */

/** Creates a context for chain_id. rpc_url, when non-empty, is the JSON-RPC
 *  endpoint; otherwise the hosted endpoint is addressed by project_id and
 *  chain_id. A project id is one path segment (letters, digits, "-", "_",
 *  "."): one holding "/", backslash, "?", "#", "%", white space or a control
 *  character, or "." or "..", makes every network operation fail with its
 *  URL-build message before any request. reserved is kept and never read.
 *  The texts are copied; a null text reads as the empty text. Release with
 *  aa_context_destroy, after every account made from it.
 *  Checks, in order: out_context.
 *  @param project_id Project id of the hosted endpoint; may be null.
 *  @param reserved Kept and never read; may be null.
 *  @param rpc_url JSON-RPC endpoint URL; may be null or empty.
 *  @param chain_id The chain id.
 *  @param out_context Receives the new context.
 *  @retval AA_OK The context is in `*out_context`.
 *  @retval AA_ERR_NULL_ARGUMENT out_context is null. */
AA_API aa_status aa_context_create(const char* project_id, const char* reserved,
                                   const char* rpc_url, uint64_t chain_id,
                                   aa_context** out_context);

/** Releases a context. Accounts made from it must be destroyed first.
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @retval AA_OK Released.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null. */
AA_API aa_status aa_context_destroy(aa_context* ctx);

/** Installs (or with null removes) the gas middleware.
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @param middleware The middleware, or null.
 *  @retval AA_OK Installed or removed.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null. */
AA_API aa_status aa_context_set_gas_middleware(aa_context* ctx, aa_gas_middleware_fn middleware);

/** Installs (or with null removes) the paymaster middleware.
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @param middleware The middleware, or null.
 *  @retval AA_OK Installed or removed.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null. */
AA_API aa_status aa_context_set_paymaster_middleware(aa_context* ctx,
                                                     aa_paymaster_middleware_fn middleware);

/** Installs (or with null removes) the HTTP transport; user_data is stored
 *  either way and passed back as the transport's first argument.
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @param transport The transport, or null for the built-in client.
 *  @param user_data Passed back as the transport's first argument.
 *  @retval AA_OK Installed or removed.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null. */
AA_API aa_status aa_context_set_http_transport(aa_context* ctx, aa_http_transport_fn transport,
                                               void* user_data);

/** Sets the ERC-7677 context (for example a sponsorship policy) that
 *  aa_paymaster_vantor sends as the fourth param of both its requests: json
 *  (json_len bytes, not NUL-terminated) must be one JSON object; it is
 *  parsed and copied. A null json clears it; while none is set the requests
 *  carry three params. Set it before the context is shared.
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @param json One JSON object as text, or null to clear.
 *  @param json_len Length of json in bytes.
 *  @retval AA_OK Set or cleared.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_JSON_PARSE json is not one JSON object; the previous
 *          context stays.
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_context_set_paymaster_context(aa_context* ctx, const uint8_t* json, size_t json_len);

/** A host's logger: receives the library's warning line (one line, without
 *  its newline, NUL-terminated) for a JSON-RPC error reply. Called on the
 *  thread of the operation; the line is valid only during the call. */
typedef void (*aa_log_fn)(void* user_data, const char* line);

/** Routes the context's warning lines to fn (with user_data passed back)
 *  instead of standard error, for the operations of this context; a fn that
 *  drops the line silences it. A null fn restores the default (standard
 *  error). Set it before the context is shared. fn runs inside an
 *  operation of the context: it must not destroy the context, nor an
 *  account or record in use (a receipt wait, for one, reads its account
 *  again after the line).
 *  Checks, in order: ctx.
 *  @param ctx The context.
 *  @param fn The logger, or null for standard error.
 *  @param user_data Passed back as fn's first argument.
 *  @retval AA_OK Set.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null. */
AA_API aa_status aa_context_set_log(aa_context* ctx, aa_log_fn fn, void* user_data);

/** @} */

/**
 * @defgroup grp_http HTTP options
 * @brief Timeouts, connection reuse and the cancel hook of a context.
 * @{
 */

/** Polled while a network operation blocks: return non-zero to stop it now.
 *  Called on the operation's thread.
 *  @param user_data The options' cancel_user_data.
 *  @retval 0 Go on.
 *  @retval non-zero Stop the operation. */
typedef int (*aa_cancel_fn)(void* user_data);

/** Limits and connection handling of the built-in HTTP client, and the cancel
 *  hook of every network operation on a context. */
typedef struct aa_http_options {
    uint32_t struct_size;        /**< sizeof(aa_http_options) as the host compiled it */
    uint32_t connect_timeout_ms; /**< establishing a connection (TCP and TLS); 0: no limit of the library's own */
    uint32_t request_timeout_ms; /**< one whole HTTP exchange, redirects included; 0: no limit */
    int32_t reuse_connections;   /**< non-zero: keep connections and TLS sessions of this context open
                                      between calls */
    aa_cancel_fn cancel;         /**< polled at least every 100 ms while a call or a receipt wait
                                      blocks, and between the steps of a send; null: never */
    void* cancel_user_data;      /**< passed to cancel as its argument */
} aa_http_options;

/** Sets the HTTP options of ctx (copied). Like the hooks, set them before the
 *  context is shared between threads. A timeout fails the call with the
 *  failure name "Timeout" under the step's usual message and status (for
 *  example "eth_sendUserOperation failed: Timeout"); a cancel makes the
 *  running operation return AA_ERR_CANCELLED with the message "cancelled by
 *  the host". With reuse_connections, up to 8 idle connections are kept per
 *  context (guarded by a lock of the context; several threads share them) and
 *  closed by aa_context_destroy. An idle connection on which the server sent
 *  anything or which it closed is replaced before a request is written;
 *  request ids count up for the context's life, and a reply whose "id" is
 *  not its request's (null only in an error reply) fails the call with the
 *  failure name "JsonRpcIdMismatch". A request that dies on a reused
 *  connection before any byte of its reply is sent once more on a new
 *  connection, except "eth_sendUserOperation", which is never sent a second
 *  time; a request that does reach the service twice this way is harmless
 *  for the protocol, but a paymaster service that bills its signatures
 *  counts "pm_getPaymasterData" twice. Timeouts and reuse apply to the
 *  built-in client only; the cancel hook applies with a transport callback
 *  too (between steps). Name resolution counts within connect_timeout_ms and
 *  request_timeout_ms and is ended by the cancel hook, with the statuses
 *  and messages of a connect timeout and a cancel; libcurl looks the name
 *  up on its resolver's own thread (the library starts none).
 *  A struct_size larger than this release's record is accepted and the
 *  fields beyond this release's record are not read.
 *  Checks, in order: ctx, options, options->struct_size.
 *  @param ctx The context.
 *  @param options The options, copied.
 *  @retval AA_OK Set.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_ARGUMENT options is null.
 *  @retval AA_ERR_INVALID_ARGUMENT options->struct_size is smaller than this
 *          release's first record (with a message).
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_context_set_http_options(aa_context* ctx, const aa_http_options* options);

/** @} */

/* ------------------------------------------------------------------------ */
/* Signers                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_signers Signers
 * @brief Key holders: a local key, a generated key, a JSON-RPC signer or the
 *        host's callbacks.
 * @{
 */

/** @ingroup grp_signers
 *  A key holder: local key or host callbacks. */
typedef struct aa_signer aa_signer;

/** Creates a signer holding a copy of the 32-byte secp256k1 private key
 *  (big-endian). The key never leaves the handle and is wiped when it is
 *  destroyed. A key of 0 or not below the group order fails with
 *  AA_ERR_INVALID_PRIVATE_KEY. Release with aa_signer_destroy.
 *  Checks, in order: out_signer, private_key.
 *  @param private_key The 32-byte key.
 *  @param out_signer Receives the new signer.
 *  @retval AA_OK The signer is in `*out_signer`.
 *  @retval AA_ERR_NULL_ARGUMENT out_signer is null.
 *  @retval AA_ERR_INVALID_PRIVATE_KEY private_key is null, 0 or not below the
 *          group order. */
AA_API aa_status aa_signer_local(const uint8_t* private_key, aa_signer** out_signer);

/** Creates a signer over a fresh key from the operating system's secure random
 *  source. The key cannot be read back. Release with aa_signer_destroy.
 *  Checks, in order: out_signer.
 *  @param out_signer Receives the new signer.
 *  @retval AA_OK The signer is in `*out_signer`.
 *  @retval AA_ERR_NULL_ARGUMENT out_signer is null. */
AA_API aa_status aa_signer_generate(aa_signer** out_signer);

/** Creates a signer that asks the JSON-RPC endpoint at url to sign: messages
 *  through "personal_sign", digests through "eth_sign", for the declared
 *  20-byte address. Requests always go through the library's own HTTPS client
 *  (never a context's transport), each on a fresh connection; when an
 *  operation on a context signs (aa_userop_sign, the sends), they run under
 *  that context's timeouts and cancel hook (aa_http_options). The URL is
 *  copied and not checked here.
 *  Release with aa_signer_destroy.
 *  Checks, in order: out_signer, url, address.
 *  @param url The signing endpoint, NUL-terminated.
 *  @param address The 20-byte address to sign for.
 *  @param out_signer Receives the new signer.
 *  @retval AA_OK The signer is in `*out_signer`.
 *  @retval AA_ERR_NULL_ARGUMENT out_signer is null (checked first), or address
 *          is null (checked after url).
 *  @retval AA_ERR_NULL_SIGNER url is null. */
AA_API aa_status aa_signer_rpc(const char* url, const uint8_t* address, aa_signer** out_signer);

/** Signing callback of a custom signer: signs a 32-byte digest as given.
 *  @param user_data The pointer given to aa_signer_custom.
 *  @param hash32 The 32-byte digest.
 *  @param out_sig65 Receives the 65-byte signature r || s || v.
 *  @retval 0 Signed.
 *  @retval non-zero Failure. */
typedef int (*aa_sign_hash_fn)(void* user_data, const uint8_t* hash32, uint8_t* out_sig65);
/** Signing callback of a custom signer: signs a message, applying EIP-191
 *  itself.
 *  @param user_data The pointer given to aa_signer_custom.
 *  @param message The message bytes; null when message_len is 0.
 *  @param message_len Length of message in bytes.
 *  @param out_sig65 Receives the 65-byte signature r || s || v.
 *  @retval 0 Signed.
 *  @retval non-zero Failure. */
typedef int (*aa_sign_message_fn)(void* user_data, const uint8_t* message, size_t message_len,
                                  uint8_t* out_sig65);
/** Signing callback of a custom signer: signs a 32-byte typed-data digest.
 *  @param user_data The pointer given to aa_signer_custom.
 *  @param hash32 The 32-byte typed-data digest.
 *  @param out_sig65 Receives the 65-byte signature r || s || v.
 *  @retval 0 Signed.
 *  @retval non-zero Failure. */
typedef int (*aa_sign_typed_data_hash_fn)(void* user_data, const uint8_t* hash32,
                                          uint8_t* out_sig65);
/** Address callback of a custom signer: fills the 20-byte signer address.
 *  @param user_data The pointer given to aa_signer_custom.
 *  @param out_address20 Receives the 20-byte address. */
typedef void (*aa_get_address_fn)(void* user_data, uint8_t* out_address20);

/** Host callbacks of a custom signer. Each signing callback fills the 65-byte
 *  output with r || s || v and returns 0, or returns non-zero on failure; the
 *  input and output pointers are valid only during the call. */
typedef struct aa_signer_callbacks {
    aa_sign_hash_fn sign_hash;                       /**< signs a 32-byte digest as given */
    aa_sign_message_fn sign_message;                 /**< signs a message; applies EIP-191 itself.
                                                          message is null when message_len is 0 */
    aa_sign_typed_data_hash_fn sign_typed_data_hash; /**< signs a 32-byte typed-data digest */
    aa_get_address_fn get_address;                   /**< fills the 20-byte signer address */
} aa_signer_callbacks;

/** Creates a signer that hands every operation to the host's callbacks. The
 *  record and everything user_data refers to must stay valid until the signer
 *  is destroyed; all four callbacks must be set. No callback is called here.
 *  Release with aa_signer_destroy.
 *  Checks, in order: out_signer, callbacks.
 *  @param callbacks The callbacks; kept by reference, not copied.
 *  @param user_data Passed back as every callback's first argument.
 *  @param out_signer Receives the new signer.
 *  @retval AA_OK The signer is in `*out_signer`.
 *  @retval AA_ERR_NULL_ARGUMENT out_signer is null.
 *  @retval AA_ERR_NULL_SIGNER callbacks is null. */
AA_API aa_status aa_signer_custom(const aa_signer_callbacks* callbacks, void* user_data,
                                  aa_signer** out_signer);

/** Releases a signer (a null handle is ignored). Accounts made over it must be
 *  destroyed first.
 *  @param signer The signer, or null. */
AA_API void aa_signer_destroy(aa_signer* signer);

/** @} */

/* ------------------------------------------------------------------------ */
/* Account                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_accounts Accounts
 * @brief Smart accounts: a Tessel account at its counterfactual address
 *        (EntryPoint v0.7), or the signer's own address delegating through
 *        EIP-7702 (EntryPoint v0.8); address, nonce, deployment state.
 * @{
 */

/** @ingroup grp_accounts
 *  A smart account over a context and a signer: a Tessel account or an
 *  EIP-7702 account. */
typedef struct aa_account aa_account;

/** Creates a Tessel account of the given version (0, 1 or 2) and index over
 *  ctx and signer, computing its counterfactual address. The account borrows
 *  both: destroy it before either. Release with aa_account_destroy.
 *  Checks, in order: out_account, ctx, signer.
 *  @param ctx The context.
 *  @param signer The owner's signer.
 *  @param version Account version: 0, 1 or 2.
 *  @param index Account index.
 *  @param out_account Receives the new account.
 *  @retval AA_OK The account is in `*out_account`.
 *  @retval AA_ERR_NULL_ARGUMENT out_account is null.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_SIGNER signer is null. */
AA_API aa_status aa_account_create(aa_context* ctx, aa_signer* signer, uint32_t version,
                                   uint32_t index, aa_account** out_account);

/** Creates the EIP-7702 account of the signer's own address: the address keeps
 *  its key and becomes a smart account by delegating its code to
 *  implementation20 (null: Simple7702Account of the EntryPoint v0.8
 *  contracts, 0xe6Cae83BdE06E4c305530e199D7217f42808555B). Its operations go
 *  to EntryPoint v0.8 (0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108). The
 *  delegate must speak Simple7702Account's interface: calls as
 *  execute(address,uint256,bytes) or executeBatch((address,uint256,bytes)[]),
 *  and the owner's plain ECDSA signature of the operation's hash (the
 *  signer's sign_hash, no EIP-191 prefix). The account borrows ctx and
 *  signer: destroy it before either. Release with aa_account_destroy.
 *  Checks, in order: out_account, ctx, signer.
 *  @param ctx The context.
 *  @param signer The address's key.
 *  @param implementation20 The 20-byte delegate address, or null.
 *  @param out_account Receives the new account.
 *  @retval AA_OK The account is in `*out_account`.
 *  @retval AA_ERR_NULL_ARGUMENT out_account is null.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_SIGNER signer is null.
 *  @retval AA_ERR_INVALID_ARGUMENT The context's chain id is 0, for which
 *          an authorization would be valid on every chain ("an EIP-7702
 *          account needs the context's chain id; 0 would sign for every
 *          chain").
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_account_create_7702(aa_context* ctx, aa_signer* signer, const uint8_t* implementation20,
                                        aa_account** out_account);

/** Copies the account's 20-byte address into out_address20 (no text, no NUL).
 *  Checks, in order: account, out_address20.
 *  @param account The account.
 *  @param out_address20 Receives the 20 address bytes.
 *  @retval AA_OK Copied.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_address20 is null. */
AA_API aa_status aa_account_get_address(const aa_account* account, uint8_t* out_address20);

/** Reads the account's EntryPoint nonce for a 24-byte big-endian key (null:
 *  key 0) into out_nonce32 (big-endian).
 *  Checks, in order: account, out_nonce32.
 *  @param account The account.
 *  @param nonce_key24 The 24-byte key, or null for key 0.
 *  @param out_nonce32 Receives the 32-byte nonce.
 *  @retval AA_OK Read.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_nonce32 is null.
 *  @retval AA_ERR_RPC "getNonce failed: ...". */
AA_API aa_status aa_account_get_nonce(const aa_account* account, const uint8_t* nonce_key24, uint8_t* out_nonce32);

/** Sets *out_deployed to 1 when the account has code at "latest", else 0; for
 *  an EIP-7702 account, 1 only when its code is the delegation to its own
 *  delegate (0xef0100 followed by the delegate's address).
 *  Checks, in order: account, out_deployed.
 *  @param account The account.
 *  @param out_deployed Receives 1 or 0.
 *  @retval AA_OK Set.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_deployed is null.
 *  @retval AA_ERR_RPC "eth_getCode failed: ...". */
AA_API aa_status aa_account_is_deployed(const aa_account* account, int32_t* out_deployed);

/** Releases an account; its context and signer are untouched.
 *  Checks, in order: account.
 *  @param account The account.
 *  @retval AA_OK Released.
 *  @retval AA_ERR_NULL_ACCOUNT account is null. */
AA_API aa_status aa_account_destroy(aa_account* account);

/** @} */

/* ------------------------------------------------------------------------ */
/* User operations                                                           */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_userops User operations offline
 * @brief Building, hashing, signing, serialising and completing a
 *        user-operation record without a network.
 * @{
 */

/** @ingroup grp_userops
 *  A user-operation record. */
typedef struct aa_userop aa_userop;

/** One call of the account. */
typedef struct aa_call {
    uint8_t target[20];  /**< address to call */
    uint8_t value[32];   /**< wei sent with the call, big-endian unsigned 256-bit */
    const uint8_t* data; /**< call data; null means empty whatever data_len holds */
    size_t data_len;     /**< number of bytes at data */
} aa_call;

/** Builds a user operation of the account from calls_len calls (one call: the
 *  single execute encoding; more: the batch encoding, each in the account's
 *  interface) with nonce 0, the account's deployment init code (none for an
 *  EIP-7702 account), zero gas and fee fields, no paymaster and a zero
 *  signature. The record remembers its EntryPoint: v0.7 for a Tessel account,
 *  v0.8 for an EIP-7702 account. The record copies what it needs and may outlive the
 *  account and its context. Release with aa_userop_destroy.
 *  Checks, in order: out_userop, account, calls, calls_len 0.
 *  @param account The account.
 *  @param calls The calls.
 *  @param calls_len Number of calls.
 *  @param out_userop Receives the new record.
 *  @retval AA_OK The record is in `*out_userop`.
 *  @retval AA_ERR_NULL_ARGUMENT out_userop is null.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_INVALID_CALLS calls is null, or calls_len is 0. */
AA_API aa_status aa_userop_build(const aa_account* account, const aa_call* calls, size_t calls_len,
                                 aa_userop** out_userop);

/** Releases a user-operation record.
 *  Checks, in order: userop.
 *  @param userop The record.
 *  @retval AA_OK Released.
 *  @retval AA_ERR_NULL_USEROP userop is null. */
AA_API aa_status aa_userop_destroy(aa_userop* userop);

/** Writes the 32-byte user-operation hash of the record (bound to the
 *  record's EntryPoint and chain id) to out_user_op_hash: EntryPoint v0.7's
 *  hash, or for an EntryPoint v0.8 record the EIP-712 typed-data hash of the
 *  packed operation (domain "ERC4337", version "1"). An attached
 *  authorization is not part of it. The account is checked but
 *  does not affect the result.
 *  Checks, in order: userop, account, out_user_op_hash.
 *  @param userop The record.
 *  @param account An account; checked only.
 *  @param out_user_op_hash Receives the 32-byte hash.
 *  @retval AA_OK Written.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_user_op_hash is null. */
AA_API aa_status aa_userop_hash(const aa_userop* userop, const aa_account* account,
                                uint8_t* out_user_op_hash);

/** Signs the record's hash with the account's signer and stores the 65-byte
 *  signature in the record: for a Tessel account the EIP-191 personal message
 *  of the 32 hash bytes; for an EIP-7702 account the plain signature of the
 *  hash (sign_hash), a high s brought low and v as 27 or 28.
 *  Checks, in order: userop, account.
 *  @param userop The record.
 *  @param account The account whose signer signs.
 *  @retval AA_OK Signed and stored.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_SIGNING The signer failed ("ECDSA signing failed").
 *  @retval AA_ERR_CANCELLED The account's context's cancel hook stopped a
 *          JSON-RPC signer's request ("cancelled by the host").
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_userop_sign(aa_userop* userop, const aa_account* account);

/** Stores a signature made elsewhere (for example on a hardware key) in the
 *  record, sig_len bytes as given (65 for the ECDSA validator: r || s || v).
 *  Checks, in order: userop, sig, sig_len.
 *  @param userop The record.
 *  @param sig The signature bytes.
 *  @param sig_len Length of sig in bytes: 1 to 4096.
 *  @retval AA_OK Stored.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ARGUMENT sig is null.
 *  @retval AA_ERR_INVALID_ARGUMENT sig_len is 0 or above 4096 (with a
 *          message).
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_userop_set_signature(aa_userop* userop, const uint8_t* sig, size_t sig_len);

/** Writes the record as compact JSON text with the keys sender, nonce,
 *  initCode, callData, callGasLimit, verificationGasLimit, preVerificationGas,
 *  maxFeePerGas, maxPriorityFeePerGas, paymasterAndData, signature (every value
 *  a hex string), and when an authorization is attached a last key
 *  eip7702Auth, an object with chainId, address, nonce, yParity (hex
 *  quantities and an address) and r, s (32 bytes each). The text (not NUL-terminated) is released with aa_free.
 *  Checks, in order: userop, out_json, out_json_len.
 *  @param userop The record.
 *  @param out_json Receives the text (C heap; release with aa_free).
 *  @param out_json_len Receives the length of the text.
 *  @retval AA_OK Written.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_json or out_json_len is null. */
AA_API aa_status aa_userop_to_json(const aa_userop* userop, uint8_t** out_json,
                                   size_t* out_json_len);

/** Merges a gas result object (keys callGasLimit, verificationGasLimit,
 *  preVerificationGas, maxFeePerGas, maxPriorityFeePerGas, each an optional
 *  hex string) into the record; other keys are ignored, and a key whose value
 *  is not a readable hex string of the field's width is skipped. json need
 *  not be NUL-terminated.
 *  Checks, in order: userop, json.
 *  @param userop The record.
 *  @param json The gas result object as JSON text.
 *  @param json_len Length of json in bytes.
 *  @retval AA_OK Merged.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_JSON_PARSE json is null, unreadable or not an object. */
AA_API aa_status aa_userop_apply_gas_json(aa_userop* userop, const uint8_t* json, size_t json_len);

/** Merges a paymaster result object into the record's paymasterAndData:
 *  "paymaster" (address) and "paymasterData" (hex) are required;
 *  "paymasterVerificationGasLimit" and "paymasterPostOpGasLimit" (hex, up to
 *  32 digits) are optional and 0 where absent or unreadable. The stored layout
 *  is address || verification gas limit (16 bytes) || post-op gas limit
 *  (16 bytes) || data.
 *  Checks, in order: userop, json.
 *  @param userop The record.
 *  @param json The paymaster result object as JSON text.
 *  @param json_len Length of json in bytes.
 *  @retval AA_OK Merged.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_JSON_PARSE json is null, unreadable, not an object, or
 *          incomplete. */
AA_API aa_status aa_userop_apply_paymaster_json(aa_userop* userop, const uint8_t* json,
                                                size_t json_len);

/** @} */

/* ------------------------------------------------------------------------ */
/* EIP-7702 authorizations                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_authorizations EIP-7702 authorizations
 * @brief The signed tuple that delegates an address's code, carried to the
 *        bundler with an EntryPoint v0.8 operation.
 * @{
 */

/** @ingroup grp_authorizations
 *  An EIP-7702 authorization. The signed digest is
 *  keccak256(0x05 || rlp([chain_id, address, nonce])). */
typedef struct aa_authorization {
    uint32_t struct_size; /**< sizeof(aa_authorization) as the host compiled it */
    uint64_t chain_id;    /**< 0 means every chain in EIP-7702, but bundlers refuse it */
    uint8_t address[20];  /**< the delegate */
    uint64_t nonce;       /**< the address's transaction nonce it is valid for */
    uint8_t y_parity;     /**< 0 or 1 */
    uint8_t r[32];        /**< big-endian */
    uint8_t s[32];        /**< big-endian */
} aa_authorization;

/** Writes the 32-byte digest an authorization's signature signs:
 *  keccak256(0x05 || rlp([chain_id, address, nonce])). y_parity, r and s are
 *  not read.
 *  Checks, in order: auth, out_hash32, auth->struct_size.
 *  @param auth The authorization.
 *  @param out_hash32 Receives the digest.
 *  @retval AA_OK Written.
 *  @retval AA_ERR_NULL_ARGUMENT auth or out_hash32 is null.
 *  @retval AA_ERR_INVALID_ARGUMENT auth->struct_size is smaller than this
 *          release's record (with a message). */
AA_API aa_status aa_authorization_hash(const aa_authorization* auth, uint8_t* out_hash32);

/** Signs the authorization of an EIP-7702 account's delegation for the
 *  address's transaction nonce `nonce` (the one eth_getTransactionCount gives
 *  at "latest" when the operation carrying it is included): fills chain_id
 *  (the context's), address (the account's delegate), nonce, and y_parity, r,
 *  s from the signer's sign_hash of the digest. A signer's v of 27/28 or 0/1
 *  becomes the parity; a high s is brought low (EIP-2) with the parity
 *  flipped. struct_size is left as the host set it. A JSON-RPC signer's
 *  request obeys the context's timeouts and cancel hook.
 *  Checks, in order: account, out_auth, out_auth->struct_size.
 *  @param account The EIP-7702 account.
 *  @param nonce The address's transaction nonce.
 *  @param out_auth Receives the signed authorization; struct_size must be set.
 *  @retval AA_OK Signed.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_auth is null.
 *  @retval AA_ERR_INVALID_ARGUMENT out_auth->struct_size is smaller than this
 *          release's record, the account is not an EIP-7702 account, or
 *          nonce is 2^64-1, which EIP-7702 refuses (with a message; nothing
 *          is signed).
 *  @retval AA_ERR_SIGNING The signer failed or gave a signature that is not
 *          a canonical one ("authorization signing failed").
 *  @retval AA_ERR_CANCELLED The context's cancel hook stopped a JSON-RPC
 *          signer's request ("cancelled by the host"). */
AA_API aa_status aa_account_sign_authorization(const aa_account* account, uint64_t nonce,
                                               aa_authorization* out_auth);

/** Attaches an authorization to an EntryPoint v0.8 record (built or prepared
 *  for an EIP-7702 account), replacing any attached one, or with auth null
 *  removes it. The record's JSON texts then carry it as eip7702Auth, and
 *  aa_userop_send sends it; the hash is unchanged. An authorization signed
 *  elsewhere (a hardware key) is attached this way.
 *  The authorization is checked as a signed one would be: r in [1, n-1]
 *  and s in [1, n/2] (EIP-7702's low s; n the secp256k1 order), a nonce
 *  below 2^64-1, and the record's own chain id (never 0, which would be
 *  valid on every chain).
 *  Checks, in order: userop, then (auth not null) auth->struct_size,
 *  y_parity, r and s, nonce, the record's EntryPoint, chain_id.
 *  @param userop The record.
 *  @param auth The authorization (copied), or null.
 *  @retval AA_OK Attached or removed.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_INVALID_ARGUMENT auth->struct_size is smaller than this
 *          release's record, y_parity is above 1, r or s is zero, r is not
 *          below n, s is above n/2, the nonce is 2^64-1, the record is for
 *          EntryPoint v0.7, or chain_id is 0 or not the record's (with a
 *          message); the record is unchanged. */
AA_API aa_status aa_userop_set_authorization(aa_userop* userop, const aa_authorization* auth);

/** @} */

/* ------------------------------------------------------------------------ */
/* Signature checks                                                          */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_signature_checks Signature checks
 * @brief Whether a signature is valid for an address, whatever signs for it:
 *        a plain key, a deployed smart account (ERC-1271), or an account not
 *        yet deployed whose signature is wrapped with its factory call
 *        (ERC-6492).
 * @{
 */

/** Checks a signature of hash32 for address20 through the context's endpoint,
 *  with one "eth_call" that has no "to": the creation code of the library's
 *  validator with (address, hash, signature) appended, whose constructor
 *  answers. A signature ending in the ERC-6492 magic (32 bytes of 0x6492...)
 *  is unwrapped: when the address has no code the validator first runs the
 *  wrapped factory call (simulated only; nothing is deployed), then asks the
 *  address's isValidSignature (ERC-1271). An address with code (a deployed
 *  account, or an EIP-7702 delegation) is asked isValidSignature with the
 *  signature as given. Otherwise the signature must be a 65-byte r || s || v
 *  (v 27/28 or 0/1) that recovers to the address. *out_valid is 1 or 0; a
 *  validator that reverts (a malformed wrapper, a reverting factory or
 *  isValidSignature) is a verdict of 0, not a failure: its error reply is
 *  in aa_get_last_rpc_error, and no warning line is written for it.
 *  Checks, in order: ctx, address20, hash32, signature, out_valid,
 *  signature_len 0.
 *  @param ctx The context.
 *  @param address20 The 20-byte address the signature is for.
 *  @param hash32 The 32-byte digest that was signed.
 *  @param signature The signature bytes.
 *  @param signature_len Length of signature in bytes; not 0.
 *  @param out_valid Receives 1 (valid) or 0.
 *  @retval AA_OK The verdict is in `*out_valid`.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_ARGUMENT address20, hash32, signature or out_valid is
 *          null.
 *  @retval AA_ERR_INVALID_ARGUMENT signature_len is 0 ("signature_len must
 *          not be 0").
 *  @retval AA_ERR_RPC The call did not run: "signature check failed: ..."
 *          (no answer, an HTTP or transport failure, an error reply other
 *          than a revert, an answer that is not one byte), or the endpoint's
 *          messages.
 *  @retval AA_ERR_CANCELLED The context's cancel hook stopped it.
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_verify_signature(aa_context* ctx, const uint8_t* address20, const uint8_t* hash32,
                                     const uint8_t* signature, size_t signature_len, int32_t* out_valid);

/** Wraps a signature of a Tessel account that may not be deployed yet, for
 *  verifiers (ERC-6492): abi.encode(factory, factoryData, signature) followed
 *  by the 32-byte magic 0x6492...6492, where factory and factoryData are the
 *  account's init code (the same bytes a deploying operation carries). The
 *  bytes are released with aa_free.
 *  Checks, in order: account, signature, out, out_len.
 *  @param account The Tessel account.
 *  @param signature The signature to wrap.
 *  @param signature_len Its length in bytes.
 *  @param out Receives the wrapped signature (C heap; release with aa_free).
 *  @param out_len Receives its length.
 *  @retval AA_OK Written.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT signature, out or out_len is null.
 *  @retval AA_ERR_INVALID_ARGUMENT The account is an EIP-7702 account, which
 *          has no factory ("an EIP-7702 account has no factory to wrap a
 *          signature with").
 *  @retval AA_ERR_ENCODING The account's deployment settings do not give its
 *          init code.
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_account_wrap_signature(const aa_account* account, const uint8_t* signature, size_t signature_len,
                                           uint8_t** out, size_t* out_len);

/** @} */

/* ------------------------------------------------------------------------ */
/* Network                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * @defgroup grp_services Services
 * @brief Built-in gas and paymaster middleware over the context's endpoint.
 * @{
 */

/** Built-in gas middleware: asks the context's endpoint (its RPC URL, or the
 *  hosted endpoint) for "vantor_getUserOperationGasPrice" and fills *out with
 *  the "fast" tier (low 64 bits of each value). Install with
 *  aa_context_set_gas_middleware or call directly.
 *  Checks, in order: ctx, out.
 *  @param ctx The context.
 *  @param out Receives the fees.
 *  @retval AA_OK Filled.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_ARGUMENT out is null.
 *  @retval AA_ERR_RPC The request failed. */
AA_API aa_status aa_gas_vantor(aa_context* ctx, aa_gas_price* out);

/** Gas middleware for any standard node: asks the context's endpoint for
 *  "eth_maxPriorityFeePerGas" and then "eth_getBlockByNumber" ("latest") and
 *  fills max_priority_fee_per_gas with the former and max_fee_per_gas with 2 x
 *  the block's baseFeePerGas + the priority fee.
 *  Checks, in order: ctx, out.
 *  @param ctx The context.
 *  @param out Receives the fees.
 *  @retval AA_OK Filled.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_ARGUMENT out is null.
 *  @retval AA_ERR_RPC "eth_maxPriorityFeePerGas failed: ...",
 *          "eth_getBlockByNumber failed: ...", "...: unexpected response",
 *          "eth_getBlockByNumber: missing baseFeePerGas"; a value beyond 64
 *          bits fails with "...failed: Overflow". */
AA_API aa_status aa_gas_node(aa_context* ctx, aa_gas_price* out);

/** Built-in paymaster middleware: asks the context's endpoint for ERC-7677
 *  stub data ("pm_getPaymasterStubData", is_final 0) or final data
 *  ("pm_getPaymasterData") for the user operation given as JSON text, and
 *  fills *out. When called directly, release out->paymaster_data with aa_free
 *  when out->paymaster_data_len is non-zero.
 *  Checks, in order: ctx, out, user_op_json.
 *  @param ctx The context.
 *  @param user_op_json The user operation as JSON text.
 *  @param user_op_json_len Length of user_op_json in bytes.
 *  @param entry_point The EntryPoint address text.
 *  @param chain_id The chain id.
 *  @param is_final Non-zero for final data, 0 for stub data.
 *  @param out Receives the sponsorship data.
 *  @retval AA_OK Filled.
 *  @retval AA_ERR_NULL_CONTEXT ctx is null.
 *  @retval AA_ERR_NULL_ARGUMENT out is null.
 *  @retval AA_ERR_PAYMASTER user_op_json is null, or using the paymaster
 *          service failed.
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_paymaster_vantor(aa_context* ctx, const uint8_t* user_op_json, size_t user_op_json_len,
                                     const char* entry_point, uint64_t chain_id, int32_t is_final,
                                     aa_paymaster_result* out);

/** @} */

/**
 * @defgroup grp_send Send
 * @brief Sending calls end to end, with options, or preparing an operation
 *        for review and submitting it apart.
 * @{
 */

/** Sends calls_len calls from the account in one blocking call: reads the
 *  nonce, encodes the calls (with deployment data while the nonce is 0), takes
 *  fees from the gas middleware, optional sponsorship from the paymaster
 *  middleware, has the bundler estimate gas (each limit plus one fifth), signs
 *  and submits. On success writes the 32-byte user-operation hash. A non-zero
 *  status of a middleware is returned unchanged.
 *  For an EIP-7702 account every request names EntryPoint v0.8, and after the
 *  nonce the send reads the address's code ("eth_getCode failed: ..." with
 *  AA_ERR_RPC): with none, it reads the transaction nonce
 *  ("eth_getTransactionCount failed: ..." with AA_ERR_RPC; a count of
 *  2^64-1, which no authorization may carry, is "...: Overflow"), signs the
 *  authorization ("authorization signing failed" with AA_ERR_SIGNING) and
 *  sends it as eip7702Auth with the estimate, both paymaster requests and the
 *  submission; with the delegation to the account's delegate, none; with any
 *  other code it fails before any signature with AA_ERR_ACCOUNT_CODE ("the
 *  EIP-7702 account's address holds contract code, not a delegation" or "...
 *  delegates to another implementation"), as does aa_prepare_userop.
 *  Checks, in order: account, calls and calls_len 0, out_user_op_hash.
 *  @param account The account.
 *  @param calls The calls.
 *  @param calls_len Number of calls.
 *  @param out_user_op_hash Receives the 32-byte user-operation hash.
 *  @return AA_OK, a status below, the failing step's status, or a
 *          middleware's non-zero status unchanged.
 *  @retval AA_OK Submitted; the hash is written.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_INVALID_CALLS calls is null, or calls_len is 0.
 *  @retval AA_ERR_NULL_ARGUMENT out_user_op_hash is null. */
AA_API aa_status aa_send_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                uint8_t* out_user_op_hash);

/** What a send may change. A null record, or one of zeros with struct_size
 *  set, means the defaults: the requests are exactly those of
 *  aa_send_userop. */
typedef struct aa_send_options {
    uint32_t struct_size;              /**< sizeof(aa_send_options) as the host compiled it */
    uint8_t nonce_key[24];             /**< 192-bit nonce key, big-endian, passed through as given; all
                                            zero: key 0 */
    uint64_t call_gas_limit;           /**< each non-zero limit replaces the estimate's (no buffer added) */
    uint64_t verification_gas_limit;   /**< non-zero: replaces the estimate's (no buffer added) */
    uint64_t pre_verification_gas;     /**< non-zero: replaces the estimate's (no buffer added) */
    uint64_t max_fee_per_gas;          /**< both fee fields non-zero: used as they are, the gas middleware
                                            is not called; one alone replaces the middleware's value of
                                            its field */
    uint64_t max_priority_fee_per_gas; /**< non-zero: see max_fee_per_gas */
    uint32_t gas_buffer_percent;       /**< each estimated limit becomes e + floor(e * pct / 100); 0 means
                                            20 (one fifth) */
} aa_send_options;

/** aa_send_userop with options. With a non-zero nonce key the nonce is read
 *  for that key, and deployment data is attached when the account has no
 *  code ("eth_getCode" at "latest"; failure: AA_ERR_RPC with "eth_getCode
 *  failed: ...") rather than when the nonce is 0. Which keys an account
 *  accepts is its contract's business: a refused key surfaces as the
 *  estimate's failure.
 *  Checks, in order: account, calls and calls_len 0, out_user_op_hash,
 *  options->struct_size.
 *  @param account The account.
 *  @param calls The calls.
 *  @param calls_len Number of calls.
 *  @param options The options; null means the defaults.
 *  @param out_user_op_hash Receives the 32-byte user-operation hash.
 *  @return As aa_send_userop, and the statuses below.
 *  @retval AA_OK Submitted; the hash is written.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_INVALID_CALLS calls is null, or calls_len is 0.
 *  @retval AA_ERR_NULL_ARGUMENT out_user_op_hash is null.
 *  @retval AA_ERR_INVALID_ARGUMENT options->struct_size is smaller than this
 *          release's first record (with a message, before any request).
 *  @retval AA_ERR_RPC With a non-zero nonce key: "eth_getCode failed: ...". */
AA_API aa_status aa_send_userop_with(const aa_account* account, const aa_call* calls, size_t calls_len,
                                     const aa_send_options* options, uint8_t* out_user_op_hash);

/** Runs every step of a send up to and including the final paymaster data,
 *  without the final signature and without submitting, and hands the
 *  operation over as a record (release with aa_userop_destroy) whose
 *  signature is 65 zero bytes; aa_userop_to_json, aa_userop_hash,
 *  aa_userop_sign, aa_userop_set_signature and aa_userop_send work on it.
 *  Statuses and messages are those of the same steps of a send.
 *  Checks, in order: account, calls and calls_len 0, out_userop,
 *  options->struct_size; options may be null.
 *  @param account The account.
 *  @param calls The calls.
 *  @param calls_len Number of calls.
 *  @param options The options; null means the defaults.
 *  @param out_userop Receives the prepared record.
 *  @return As the same steps of a send, and the statuses below.
 *  @retval AA_OK The record is in `*out_userop`.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_INVALID_CALLS calls is null, or calls_len is 0.
 *  @retval AA_ERR_NULL_ARGUMENT out_userop is null.
 *  @retval AA_ERR_INVALID_ARGUMENT options->struct_size is smaller than this
 *          release's first record (with a message, before any request). */
AA_API aa_status aa_prepare_userop(const aa_account* account, const aa_call* calls, size_t calls_len,
                                   const aa_send_options* options, aa_userop** out_userop);

/** Submits the record as it stands ("eth_sendUserOperation", to the
 *  record's EntryPoint, with its authorization when one is attached) through
 *  the account's context and writes the record's 32-byte hash.
 *  Checks, in order: userop, account, out_user_op_hash.
 *  @param userop The record.
 *  @param account The account whose context submits.
 *  @param out_user_op_hash Receives the 32-byte hash.
 *  @retval AA_OK Submitted; the hash is written.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_user_op_hash is null.
 *  @retval AA_ERR_INVALID_ARGUMENT The record is for another chain than the
 *          account's context ("the operation is for chain id 1, the
 *          account's context for chain id 10"); nothing is sent.
 *  @retval AA_ERR_RPC Refused: "eth_sendUserOperation failed: ..." as in a
 *          send. */
AA_API aa_status aa_userop_send(const aa_userop* userop, const aa_account* account, uint8_t* out_user_op_hash);

/** The largest bump_percent aa_userop_replace accepts: both fees eleven
 *  times the record's. */
#define AA_REPLACE_MAX_BUMP_PERCENT 1000

/** Submits the replacement of an operation that was submitted (prepared and
 *  sent, or prepared only) and still waits: the same sender, nonce, init
 *  code, call data, gas limits and authorization, with both fees raised to at
 *  least bump_percent above the record's (rounded up) and to at least the
 *  gas middleware's current values when the context has one (maxFeePerGas
 *  raised to maxPriorityFeePerGas should that be higher); sponsored again when the record has a paymaster and the
 *  context a paymaster middleware (the final request: its data covers the new
 *  fees); signed again, and submitted ("eth_sendUserOperation"). On success
 *  the record becomes the replacement and its hash is written; on failure
 *  the record is unchanged. The bundler drops the operation it replaces.
 *  Checks, in order: userop, account, out_user_op_hash.
 *  @param userop The record of the submitted operation.
 *  @param account The account it belongs to.
 *  @param bump_percent The least rise of both fees in percent; 0 means 10
 *         (what bundlers commonly require, the devnet's included); at most
 *         AA_REPLACE_MAX_BUMP_PERCENT.
 *  @param out_user_op_hash Receives the replacement's 32-byte hash.
 *  @return As the same steps of a send, and the statuses below.
 *  @retval AA_OK Submitted; the record is the replacement.
 *  @retval AA_ERR_NULL_USEROP userop is null.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT out_user_op_hash is null.
 *  @retval AA_ERR_INVALID_ARGUMENT bump_percent is above
 *          AA_REPLACE_MAX_BUMP_PERCENT ("bump_percent must be at most
 *          1000"), or the record is for another EntryPoint, sender or chain
 *          than the account's (with a message; for the chain, both chain
 *          ids); nothing is signed or sent.
 *  @retval AA_ERR_RPC Refused: "eth_sendUserOperation failed: ..." as in a
 *          send. */
AA_API aa_status aa_userop_replace(aa_userop* userop, const aa_account* account, uint32_t bump_percent,
                                   uint8_t* out_user_op_hash);

/** @} */

/**
 * @defgroup grp_receipt Receipt
 * @brief Waiting for a user operation's receipt, reading it, and where an
 *        operation stands.
 * @{
 */

/** Polls "eth_getUserOperationReceipt" for the 32-byte hash every
 *  poll_interval_ms (0: 2000) until a receipt arrives or timeout_ms (0: 60000)
 *  is used up, and returns the receipt as compact JSON text (not
 *  NUL-terminated; release with aa_free). With instant answers that is
 *  ceil(timeout_ms / poll_interval_ms) polls, at least one; the wait ends
 *  by the clock within timeout_ms of its start, or as soon as a request under
 *  way then ends (within the context's request timeout): a sleep never runs
 *  past that deadline.
 *  Checks, in order: account, user_op_hash, out_receipt_json,
 *  out_receipt_json_len.
 *  @param account The account.
 *  @param user_op_hash The 32-byte user-operation hash.
 *  @param timeout_ms Time limit in milliseconds; 0: 60000.
 *  @param poll_interval_ms Interval between polls in milliseconds; 0: 2000.
 *  @param out_receipt_json Receives the receipt text (C heap; release with
 *         aa_free).
 *  @param out_receipt_json_len Receives the length of the text.
 *  @retval AA_OK The receipt is written.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT user_op_hash, out_receipt_json or
 *          out_receipt_json_len is null.
 *  @retval AA_ERR_RECEIPT_TIMEOUT No receipt arrived within the time limit.
 *  @retval AA_ERR_RECEIPT Receipt polling failed to run, or the bundler
 *          answered with neither null nor a receipt object
 *          ("eth_getUserOperationReceipt failed: expected a receipt object,
 *          got false"; "a number", "a string", "an array" likewise): nothing
 *          else is handed back as a receipt.
 *  @retval AA_ERR_JSON_SERIALIZE Producing the JSON text failed. */
AA_API aa_status aa_wait_for_user_operation_receipt(const aa_account* account, const uint8_t* user_op_hash,
                                                    uint32_t timeout_ms, uint32_t poll_interval_ms,
                                                    uint8_t** out_receipt_json, size_t* out_receipt_json_len);

/** A user operation's receipt, as typed values. */
typedef struct aa_receipt {
    uint32_t struct_size;         /**< sizeof(aa_receipt) as the host compiled it */
    int32_t success;              /**< 1 when the operation's call succeeded, else 0 */
    uint8_t user_op_hash[32];     /**< the operation's hash */
    uint8_t sender[20];           /**< the account */
    uint8_t nonce[32];            /**< big-endian */
    uint8_t paymaster[20];        /**< zero when none */
    uint8_t actual_gas_cost[32];  /**< wei, big-endian */
    uint8_t actual_gas_used[32];  /**< big-endian */
    uint8_t transaction_hash[32]; /**< of the bundle transaction (the nested "receipt") */
    uint64_t block_number;        /**< of the bundle transaction (the nested "receipt") */
    aa_revert revert;             /**< a failed operation's reason from its UserOperationRevertReason,
                                       else AA_REVERT_NONE (revert data that does not read as ABI
                                       revert data is CUSTOM) */
} aa_receipt;

/** Reads a receipt's JSON text: what aa_wait_for_user_operation_receipt
 *  returns, or the result of "eth_getUserOperationReceipt" from any bundler.
 *  Required: "userOpHash", "sender", "nonce", "actualGasCost",
 *  "actualGasUsed", "success", and "receipt" with its "transactionHash" and
 *  "blockNumber"; "paymaster" and "reason" are optional (absent or null:
 *  zero and AA_REVERT_NONE). json need not be NUL-terminated. The record is
 *  cleared (struct_size kept) before it is filled; on failure it is left
 *  untouched.
 *  Checks, in order: out, out->struct_size, json.
 *  @param json The receipt as JSON text.
 *  @param json_len Length of json in bytes.
 *  @param out Receives the receipt.
 *  @retval AA_OK Read.
 *  @retval AA_ERR_NULL_ARGUMENT out is null.
 *  @retval AA_ERR_INVALID_ARGUMENT out->struct_size is smaller than this
 *          release's record (with a message).
 *  @retval AA_ERR_JSON_PARSE json is null, unreadable or not an object, or a
 *          required member is missing or malformed, or an optional one
 *          present and malformed (its name in the message).
 *  @retval AA_ERR_OUT_OF_MEMORY An allocation failed. */
AA_API aa_status aa_receipt_read(const uint8_t* json, size_t json_len, aa_receipt* out);

#define AA_USEROP_UNKNOWN 0  /**< the bundler does not know it and there is no receipt */
#define AA_USEROP_PENDING 1  /**< known to the bundler, not yet included */
#define AA_USEROP_INCLUDED 2 /**< a receipt exists */

/** Where an operation stands, by its 32-byte hash, through the account's
 *  context: a receipt ("eth_getUserOperationReceipt") decides
 *  AA_USEROP_INCLUDED. Else "eth_getUserOperationByHash": a result whose
 *  "blockNumber" is null is AA_USEROP_PENDING, one with a block number
 *  AA_USEROP_INCLUDED. Else (null: bundlers that search only the chain) the
 *  bundler's own "pimlico_getUserOperationStatus" where it has one:
 *  "not_submitted" and "submitted" are AA_USEROP_PENDING, "included" is
 *  AA_USEROP_INCLUDED, and "not_found", "rejected", "failed", "reverted"
 *  and an error reply (no such method) are AA_USEROP_UNKNOWN. The status is
 *  the bundler's word: an operation it dropped for a replacement may still
 *  read AA_USEROP_PENDING (the devnet's bundler keeps calling it
 *  "not_submitted"), but only one operation of a sender's nonce is ever
 *  included.
 *  Checks, in order: account, user_op_hash, out_status.
 *  @param account The account.
 *  @param user_op_hash The 32-byte user-operation hash.
 *  @param out_status Receives an AA_USEROP_* value.
 *  @retval AA_OK The status is written.
 *  @retval AA_ERR_NULL_ACCOUNT account is null.
 *  @retval AA_ERR_NULL_ARGUMENT user_op_hash or out_status is null.
 *  @retval AA_ERR_RPC A request failed, or a reply was malformed: a
 *          receipt that is neither null nor an object ("eth_getUserOperationReceipt failed:
 *          expected a receipt object, got false"), a "blockNumber" that is neither
 *          null nor a quantity ("eth_getUserOperationByHash failed: expected
 *          a block number or null, got a string that is not a quantity"). */
AA_API aa_status aa_get_user_operation_status(const aa_account* account, const uint8_t* user_op_hash,
                                              int32_t* out_status);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* VANTOR_AA_H */
