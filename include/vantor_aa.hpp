/**
 * @file vantor_aa.hpp
 * @brief C++ interface of libvantor_aa (C++17 and later).
 *
 * A header-only layer over the C interface (vantor_aa.h): move-only owners
 * of the C handles, exceptions for failed calls, and standard containers for
 * the byte strings. It adds no behaviour of its own: every member calls the
 * C function of the same name, and the C documentation of that function
 * applies (checks, statuses, messages, blocking, thread rules).
 *
 * Errors
 *  - Every C call that returns a status other than AA_OK throws
 *    vantor_aa::error carrying that status, the thread's message
 *    (aa_get_last_error(), read right after the failure; the status name when
 *    it is empty) and, for operations that make JSON-RPC calls, a copy of the
 *    thread's last JSON-RPC error record and of its decoded revert reason
 *    (aa_get_last_revert: error::revert(), "AA21" and the like) when there
 *    are. Both are read on the failing thread right after the call. As in C, a
 *    failure that records no message (for example an empty call list) leaves
 *    the thread's previous message in place, and what() then shows that one.
 *  - vantor_aa::check and vantor_aa::check_rpc throw the same way for a C
 *    function called directly (a built-in middleware, say), and
 *    vantor_aa::last_rpc_error copies the thread's JSON-RPC error record,
 *    vantor_aa::last_revert its reason.
 *
 * Lifetimes (as in C)
 *  - context, signer, account and user_operation own one C handle each and
 *    release it in their destructor. They are move-only; a moved-from object
 *    holds no handle, and any operation on it throws the C interface's
 *    null-handle status.
 *  - An account borrows the C handles of its context and signer: destroy (or
 *    move away and destroy) the account before the context and the signer
 *    that hold those handles. Moving a context or a signer keeps its handle,
 *    so accounts made from it stay valid while the new owner lives.
 *  - A user_operation copies what it needs and may outlive the account and
 *    context it was built from; hash, sign and send take an account again.
 *  - A context owns the logger function given to context::set_log (it moves
 *    with the context and is released with it).
 *  - The wrapper keeps no copy of private keys, signatures or call data.
 *    Strings it returns (JSON texts) are copies; the library's buffers are
 *    released with aa_free before the call returns.
 */
#ifndef VANTOR_AA_HPP
#define VANTOR_AA_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#endif
#endif

#include "vantor_aa.h"

/** The C++ interface of libvantor_aa: owners of the C handles that throw
 *  vantor_aa::error for a failed call. */
namespace vantor_aa {

/** 20 bytes: an address. */
using bytes20 = std::array<std::uint8_t, 20>;
/** 24 bytes: a 192-bit nonce key, big-endian. */
using bytes24 = std::array<std::uint8_t, 24>;
/** 32 bytes: a hash, a private key or a 256-bit value, big-endian. */
using bytes32 = std::array<std::uint8_t, 32>;

/** A 256-bit big-endian value holding n (for example a call's value in wei).
 *  @param n The value.
 *  @return n as 32 big-endian bytes. */
inline bytes32 u256(std::uint64_t n) noexcept {
    bytes32 out{};
    for (std::size_t i = 0; i < 8; ++i) out[31 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return out;
}

/** The version text of the loaded library; AA_VERSION_STRING is the header's.
 *  @return aa_version(). */
inline const char* version() noexcept { return aa_version(); }

/** A read-only view of bytes owned by the caller, valid during the call it is
 *  passed to. */
class byte_view {
public:
    /** An empty view. */
    constexpr byte_view() noexcept = default;
    /** A view of size bytes at data.
     *  @param data The first byte.
     *  @param size Number of bytes. */
    constexpr byte_view(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    /** A view of a vector's bytes.
     *  @param bytes The bytes. */
    byte_view(const std::vector<std::uint8_t>& bytes) noexcept : data_(bytes.data()), size_(bytes.size()) {}
    /** A view of an array's bytes.
     *  @tparam N Number of bytes.
     *  @param bytes The bytes. */
    template <std::size_t N>
    constexpr byte_view(const std::array<std::uint8_t, N>& bytes) noexcept : data_(bytes.data()), size_(N) {}
#if defined(__cpp_lib_span)
    /** A view of a span's bytes (C++20).
     *  @param bytes The bytes. */
    constexpr byte_view(std::span<const std::uint8_t> bytes) noexcept : data_(bytes.data()), size_(bytes.size()) {}
#endif
    /** @return The first byte (null for an empty default view). */
    constexpr const std::uint8_t* data() const noexcept { return data_; }
    /** @return Number of bytes. */
    constexpr std::size_t size() const noexcept { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

/** A copy of the thread's last JSON-RPC error record (aa_rpc_error). */
struct rpc_error_info {
    std::int64_t code = 0;        ///< the reply's error code (aa_rpc_error::code)
    std::int32_t http_status = 0; ///< HTTP status of that reply (aa_rpc_error::http_status)
    std::string method;           ///< the method that failed
    std::string message;          ///< the server's message text (aa_rpc_error::message)
    std::string data;             ///< the error's "data" member as compact JSON text (aa_rpc_error::data)
};

/** The kind of a decoded revert reason (AA_REVERT_*). */
enum class revert_kind : std::int32_t {
    none = AA_REVERT_NONE,              ///< no revert data
    error = AA_REVERT_ERROR,            ///< Error(string)
    panic = AA_REVERT_PANIC,            ///< Panic(uint256)
    custom = AA_REVERT_CUSTOM,          ///< any other selector
    entry_point = AA_REVERT_ENTRY_POINT ///< the EntryPoint's FailedOp / FailedOpWithRevert, or an "AAnn" reason
};

/** A decoded revert reason (aa_revert): why the EntryPoint, an account, a
 *  paymaster or a call refused. */
struct revert {
    revert_kind kind = revert_kind::none; ///< aa_revert::kind
    std::string entry_point_code;         ///< "AA23" when the EntryPoint named one, else empty
    std::string message;                  ///< aa_revert::message: the reason, a panic's name, custom data as "0x" hex
    std::uint64_t panic_code = 0;         ///< a panic's code, also of an inner panic (saturated at 2^64-1)
    std::array<std::uint8_t, 4> selector{}; ///< a custom error's selector, or the inner one of FailedOpWithRevert
    revert_kind inner_kind = revert_kind::none; ///< entry_point: the kind of the account's or paymaster's own revert
    std::string inner_message;            ///< its message, as message is for that kind

    /** The value of a C record (its struct_size is not read).
     *  @param c The record.
     *  @return Its fields. */
    static revert from_c(const aa_revert& c) {
        revert r;
        r.kind = static_cast<revert_kind>(c.kind);
        r.entry_point_code = field_text(c.entry_point_code, sizeof c.entry_point_code);
        r.message = field_text(c.message, sizeof c.message);
        r.panic_code = c.panic_code;
        for (std::size_t i = 0; i < r.selector.size(); ++i) r.selector[i] = c.selector[i];
        r.inner_kind = static_cast<revert_kind>(c.inner_kind);
        r.inner_message = field_text(c.inner_message, sizeof c.inner_message);
        return r;
    }

private:
    // The NUL-terminated text of a fixed field (its whole size when no NUL).
    static std::string field_text(const char* field, std::size_t size) {
        std::size_t len = 0;
        while (len < size && field[len] != '\0') ++len;
        return std::string(field, len);
    }
};

/** The calling thread's reason of the last JSON-RPC error reply that carried
 *  one (aa_get_last_revert): cleared when a network operation starts.
 *  @return The reason, or no value when none is set. */
inline std::optional<revert> last_revert() {
    aa_revert rec{};
    rec.struct_size = sizeof rec;
    if (aa_get_last_revert(&rec) != 1) return std::nullopt;
    return revert::from_c(rec);
}

/** A C call failed: its status, the library's message and, for network
 *  operations, the JSON-RPC error reply behind the failure. */
class error : public std::runtime_error {
public:
    /** An error for status; what() is message, or the status name when
     *  message is empty.
     *  @param status The C status.
     *  @param message The library's message.
     *  @param rpc The JSON-RPC error record, when there is one.
     *  @param reason The decoded revert reason of that reply, when there is one. */
    error(aa_status status, const std::string& message, std::optional<rpc_error_info> rpc = std::nullopt,
          std::optional<vantor_aa::revert> reason = std::nullopt)
        : std::runtime_error(message.empty() ? std::string(aa_status_name(status)) : message),
          status_(status),
          rpc_(std::move(rpc)),
          revert_(std::move(reason)) {}

    /** The C status (one of AA_ERR_*).
     *  @return The status. */
    aa_status status() const noexcept { return status_; }
    /** The status as its macro is spelled ("AA_ERR_RPC", ...).
     *  @return aa_status_name() of the status. */
    const char* status_name() const noexcept { return aa_status_name(status_); }
    /** The JSON-RPC error reply recorded during the failed operation, when it
     *  makes JSON-RPC calls and one was received.
     *  @return The record, or no value. */
    const std::optional<rpc_error_info>& rpc_error() const noexcept { return rpc_; }
    /** The reason the JSON-RPC error reply of the failed operation carried
     *  (an EntryPoint code such as "AA21", an account's or a call's revert),
     *  read with aa_get_last_revert on the failing thread when the error was
     *  thrown.
     *  @return The reason, or no value. */
    const std::optional<vantor_aa::revert>& revert() const noexcept { return revert_; }

private:
    aa_status status_;
    std::optional<rpc_error_info> rpc_;
    std::optional<vantor_aa::revert> revert_;
};

/** A copy of the calling thread's record of the last JSON-RPC error reply
 *  (aa_get_last_rpc_error).
 *  @return The record, or no value when none is set. */
inline std::optional<rpc_error_info> last_rpc_error() {
    aa_rpc_error rec{};
    if (aa_get_last_rpc_error(&rec) != 1) return std::nullopt;
    return rpc_error_info{rec.code, rec.http_status, rec.method ? rec.method : "", rec.message ? rec.message : "",
                          rec.data ? rec.data : ""};
}

/** Throws for a failed C call that makes no JSON-RPC calls, as the members
 *  do: vantor_aa::error with the status and the thread's message. The
 *  thread's JSON-RPC error record may be older than the call and is not read.
 *  @param status The call's status; AA_OK returns. */
inline void check(aa_status status) {
    if (status != AA_OK) throw error(status, aa_get_last_error());
}

/** Throws for a failed C call that clears the JSON-RPC error record when it
 *  starts (the network operations, for example aa_gas_node called directly),
 *  as the members do: vantor_aa::error with the status, the thread's message
 *  and the record when one is set, since it then belongs to this call.
 *  @param status The call's status; AA_OK returns. */
inline void check_rpc(aa_status status) {
    if (status == AA_OK) return;
    std::string message = aa_get_last_error();
    throw error(status, message, last_rpc_error(), last_revert());
}

/** Decodes ABI revert data offline (aa_decode_revert): Error(string),
 *  Panic(uint256), the EntryPoint's FailedOp and FailedOpWithRevert (with
 *  the inner revert), any other selector as custom; empty data gives kind
 *  none. Data that is not a whole ABI encoding throws
 *  AA_ERR_INVALID_ARGUMENT.
 *  @param data The revert data.
 *  @return The decoded reason. */
inline revert decode_revert(byte_view data) {
    aa_revert rec{};
    rec.struct_size = sizeof rec;
    check(aa_decode_revert(data.data(), data.size(), &rec));
    return revert::from_c(rec);
}

/** Where a user operation stands (AA_USEROP_*). */
enum class operation_status : std::int32_t {
    unknown = AA_USEROP_UNKNOWN,  ///< the bundler does not know it and there is no receipt
    pending = AA_USEROP_PENDING,  ///< known to the bundler, not yet included
    included = AA_USEROP_INCLUDED ///< a receipt exists
};

/** A user operation's receipt as typed values (aa_receipt). */
struct receipt {
    bool success = false;               ///< whether the operation's call succeeded
    bytes32 user_op_hash{};             ///< aa_receipt::user_op_hash
    bytes20 sender{};                   ///< aa_receipt::sender
    bytes32 nonce{};                    ///< big-endian
    bytes20 paymaster{};                ///< zero when none
    bytes32 actual_gas_cost{};          ///< wei, big-endian
    bytes32 actual_gas_used{};          ///< big-endian
    bytes32 transaction_hash{};         ///< of the bundle transaction
    std::uint64_t block_number = 0;     ///< of the bundle transaction
    vantor_aa::revert revert;           ///< a failed operation's reason, else kind none

    /** Reads a receipt's JSON text: what account::wait_for_receipt gives, or
     *  the result of "eth_getUserOperationReceipt" from any bundler
     *  (aa_receipt_read). A missing or malformed member throws
     *  AA_ERR_JSON_PARSE naming it.
     *  @param json The receipt as JSON text.
     *  @return The receipt. */
    static receipt read(std::string_view json) {
        aa_receipt rec{};
        rec.struct_size = sizeof rec;
        rec.revert.struct_size = sizeof rec.revert;
        // A null pointer is refused: give an empty text a valid one.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.empty() ? "" : json.data());
        check(aa_receipt_read(bytes, json.size(), &rec));
        return from_c(rec);
    }
    /** The value of a C record (its struct_size is not read).
     *  @param c The record.
     *  @return Its fields. */
    static receipt from_c(const aa_receipt& c) {
        receipt r;
        r.success = c.success != 0;
        copy(c.user_op_hash, r.user_op_hash);
        copy(c.sender, r.sender);
        copy(c.nonce, r.nonce);
        copy(c.paymaster, r.paymaster);
        copy(c.actual_gas_cost, r.actual_gas_cost);
        copy(c.actual_gas_used, r.actual_gas_used);
        copy(c.transaction_hash, r.transaction_hash);
        r.block_number = c.block_number;
        r.revert = vantor_aa::revert::from_c(c.revert);
        return r;
    }

private:
    template <std::size_t N>
    static void copy(const std::uint8_t (&from)[N], std::array<std::uint8_t, N>& to) noexcept {
        for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
    }
};

namespace detail {

struct free_buffer {
    void operator()(std::uint8_t* p) const noexcept { aa_free(p); }
};
// A byte buffer handed over by the library, released with aa_free.
using c_buffer = std::unique_ptr<std::uint8_t, free_buffer>;

inline std::string to_string(const c_buffer& buffer, std::size_t len) {
    return len == 0 ? std::string() : std::string(reinterpret_cast<const char*>(buffer.get()), len);
}

// The view's first byte, or a valid pointer for an empty view, so that the
// library judges an empty byte string by its length rather than as a null
// argument.
inline const std::uint8_t* non_null(const byte_view& bytes) noexcept {
    static const std::uint8_t none = 0;
    return bytes.data() != nullptr ? bytes.data() : &none;
}

// Selects the constructors that take ownership of a C handle.
struct adopt_tag {};

// Exchanges the owned handle with null (for the moves of the owners).
template <typename T>
T* take(T*& handle) noexcept {
    return std::exchange(handle, nullptr);
}

}  // namespace detail

/** One call of the account: target, value in wei (256-bit big-endian) and call
 *  data, owned. as_c() gives the C record, valid while this object is alive
 *  and unchanged. */
struct call {
    bytes20 target{};               ///< address to call
    bytes32 value{};                ///< wei sent with the call, big-endian unsigned 256-bit
    std::vector<std::uint8_t> data; ///< call data

    /** The C record of this call.
     *  @return An aa_call pointing into data (null data when it is empty). */
    aa_call as_c() const noexcept {
        aa_call c{};
        for (std::size_t i = 0; i < target.size(); ++i) c.target[i] = target[i];
        for (std::size_t i = 0; i < value.size(); ++i) c.value[i] = value[i];
        c.data = data.empty() ? nullptr : data.data();
        c.data_len = data.size();
        return c;
    }
};

/** The calls of one operation as C records, made where a member taking them
 *  is called: from one call, a braced list, a vector or an array of calls.
 *  The records point into the calls' data, so a call_list is meant as a
 *  parameter only, used while the calls it was made from are alive. */
class call_list {
public:
    /** One call.
     *  @param one The call. */
    call_list(const call& one) : records_{one.as_c()} {}
    /** A braced list of calls.
     *  @param calls The calls. */
    call_list(std::initializer_list<call> calls) { add(calls.begin(), calls.size()); }
    /** A vector of calls.
     *  @param calls The calls. */
    call_list(const std::vector<call>& calls) { add(calls.data(), calls.size()); }
    /** An array of calls.
     *  @tparam N Number of calls.
     *  @param calls The calls. */
    template <std::size_t N>
    call_list(const std::array<call, N>& calls) {
        add(calls.data(), N);
    }

    /** @return The first C record. */
    const aa_call* data() const noexcept { return records_.data(); }
    /** @return Number of calls. */
    std::size_t size() const noexcept { return records_.size(); }

private:
    void add(const call* first, std::size_t count) {
        records_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) records_.push_back(first[i].as_c());
    }
    std::vector<aa_call> records_;
};

/** What a send may change (aa_send_options; zeros keep the defaults). */
struct send_options {
    bytes24 nonce_key{};                        ///< aa_send_options::nonce_key
    std::uint64_t call_gas_limit = 0;           ///< aa_send_options::call_gas_limit
    std::uint64_t verification_gas_limit = 0;   ///< aa_send_options::verification_gas_limit
    std::uint64_t pre_verification_gas = 0;     ///< aa_send_options::pre_verification_gas
    std::uint64_t max_fee_per_gas = 0;          ///< aa_send_options::max_fee_per_gas
    std::uint64_t max_priority_fee_per_gas = 0; ///< aa_send_options::max_priority_fee_per_gas
    std::uint32_t gas_buffer_percent = 0;       ///< aa_send_options::gas_buffer_percent

    /** The C record of these options.
     *  @return An aa_send_options with struct_size set. */
    aa_send_options as_c() const noexcept {
        aa_send_options o{};
        o.struct_size = sizeof o;
        for (std::size_t i = 0; i < nonce_key.size(); ++i) o.nonce_key[i] = nonce_key[i];
        o.call_gas_limit = call_gas_limit;
        o.verification_gas_limit = verification_gas_limit;
        o.pre_verification_gas = pre_verification_gas;
        o.max_fee_per_gas = max_fee_per_gas;
        o.max_priority_fee_per_gas = max_priority_fee_per_gas;
        o.gas_buffer_percent = gas_buffer_percent;
        return o;
    }
};

/** Limits, connection reuse and the cancel hook of the built-in HTTP client
 *  (aa_http_options). */
struct http_options {
    std::uint32_t connect_timeout_ms = 0; ///< aa_http_options::connect_timeout_ms
    std::uint32_t request_timeout_ms = 0; ///< aa_http_options::request_timeout_ms
    bool reuse_connections = false;       ///< aa_http_options::reuse_connections
    aa_cancel_fn cancel = nullptr;        ///< called on the operation's thread (aa_http_options::cancel)
    void* cancel_user_data = nullptr;     ///< aa_http_options::cancel_user_data

    /** The C record of these options.
     *  @return An aa_http_options with struct_size set. */
    aa_http_options as_c() const noexcept {
        aa_http_options o{};
        o.struct_size = sizeof o;
        o.connect_timeout_ms = connect_timeout_ms;
        o.request_timeout_ms = request_timeout_ms;
        o.reuse_connections = reuse_connections ? 1 : 0;
        o.cancel = cancel;
        o.cancel_user_data = cancel_user_data;
        return o;
    }
};

/** An EIP-7702 authorization (aa_authorization): the signed tuple that
 *  delegates an address's code. From account::sign_authorization, or filled
 *  by the host with a signature made elsewhere. */
struct authorization {
    std::uint64_t chain_id = 0; ///< aa_authorization::chain_id (0: every chain, which bundlers refuse)
    bytes20 address{};          ///< the delegate (aa_authorization::address)
    std::uint64_t nonce = 0;    ///< the address's transaction nonce it is valid for
    std::uint8_t y_parity = 0;  ///< 0 or 1 (aa_authorization::y_parity)
    bytes32 r{};                ///< aa_authorization::r, big-endian
    bytes32 s{};                ///< aa_authorization::s, big-endian

    /** The C record of this authorization.
     *  @return An aa_authorization with struct_size set. */
    aa_authorization as_c() const noexcept {
        aa_authorization a{};
        a.struct_size = sizeof a;
        a.chain_id = chain_id;
        for (std::size_t i = 0; i < address.size(); ++i) a.address[i] = address[i];
        a.nonce = nonce;
        a.y_parity = y_parity;
        for (std::size_t i = 0; i < r.size(); ++i) a.r[i] = r[i];
        for (std::size_t i = 0; i < s.size(); ++i) a.s[i] = s[i];
        return a;
    }
    /** The value of a C record (its struct_size is not read).
     *  @param c The record.
     *  @return Its fields. */
    static authorization from_c(const aa_authorization& c) noexcept {
        authorization a;
        a.chain_id = c.chain_id;
        for (std::size_t i = 0; i < a.address.size(); ++i) a.address[i] = c.address[i];
        a.nonce = c.nonce;
        a.y_parity = c.y_parity;
        for (std::size_t i = 0; i < a.r.size(); ++i) a.r[i] = c.r[i];
        for (std::size_t i = 0; i < a.s.size(); ++i) a.s[i] = c.s[i];
        return a;
    }
    /** The digest its signature signs, keccak256(0x05 || rlp([chain_id,
     *  address, nonce])); y_parity, r and s are not read
     *  (aa_authorization_hash).
     *  @return The digest. */
    bytes32 hash() const {
        const aa_authorization c = as_c();
        bytes32 out{};
        check(aa_authorization_hash(&c, out.data()));
        return out;
    }
};

/** One chain and one JSON-RPC endpoint, with hooks (aa_context). Set hooks and
 *  options before the context is shared between threads. */
class context {
public:
    /** rpc_url, when non-empty, is the endpoint; otherwise the hosted endpoint
     *  is addressed by project_id and chain_id (aa_context_create).
     *  @param chain_id The chain id.
     *  @param rpc_url JSON-RPC endpoint URL, or empty.
     *  @param project_id Project id of the hosted endpoint. */
    explicit context(std::uint64_t chain_id, const std::string& rpc_url = "", const std::string& project_id = "") {
        check(aa_context_create(project_id.c_str(), "", rpc_url.c_str(), chain_id, &handle_));
    }
    /** Takes ownership of a C handle (may be null).
     *  @param handle The handle.
     *  @return Its owner. */
    static context adopt(aa_context* handle) noexcept { return context(detail::adopt_tag{}, handle); }
    /** Takes other's handle; other holds none afterwards.
     *  @param other The context moved from. */
    context(context&& other) noexcept : handle_(detail::take(other.handle_)), logger_(std::move(other.logger_)) {}
    /** Releases the handle held, then takes other's (and its logger).
     *  @param other The context moved from.
     *  @return This context. */
    context& operator=(context&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = detail::take(other.handle_);
            logger_ = std::move(other.logger_);
        }
        return *this;
    }
    /** Not copyable: one owner per handle. */
    context(const context&) = delete;
    /** Not copyable: one owner per handle. */
    context& operator=(const context&) = delete;
    /** Releases the handle (aa_context_destroy). */
    ~context() { reset(); }

    /** Installs (or with null removes) the gas middleware, e.g. aa_gas_vantor
     *  or aa_gas_node.
     *  @param middleware The middleware, or null. */
    void set_gas_middleware(aa_gas_middleware_fn middleware) {
        check(aa_context_set_gas_middleware(handle_, middleware));
    }
    /** Installs (or with null removes) the paymaster middleware, e.g.
     *  aa_paymaster_vantor.
     *  @param middleware The middleware, or null. */
    void set_paymaster_middleware(aa_paymaster_middleware_fn middleware) {
        check(aa_context_set_paymaster_middleware(handle_, middleware));
    }
    /** Installs (or with null removes) a host HTTP transport; user_data must
     *  stay valid while it is installed.
     *  @param transport The transport, or null.
     *  @param user_data Passed back as the transport's first argument. */
    void set_http_transport(aa_http_transport_fn transport, void* user_data = nullptr) {
        check(aa_context_set_http_transport(handle_, transport, user_data));
    }
    /** Sets the HTTP options (aa_context_set_http_options).
     *  @param options The options, copied. */
    void set_http_options(const http_options& options) {
        const aa_http_options o = options.as_c();
        check(aa_context_set_http_options(handle_, &o));
    }
    /** Sets the ERC-7677 context object (JSON text of one object) sent with
     *  aa_paymaster_vantor's requests.
     *  @param json JSON text of one object. */
    void set_paymaster_context(std::string_view json) {
        // A null pointer would clear: give an empty text a valid one.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.empty() ? "" : json.data());
        check(aa_context_set_paymaster_context(handle_, bytes, json.size()));
    }
    /** Clears the ERC-7677 context object: the requests carry three params. */
    void clear_paymaster_context() { check(aa_context_set_paymaster_context(handle_, nullptr, 0)); }

    /** Routes this context's warning lines (one for each JSON-RPC error
     *  reply, "warning: JSON-RPC error (method): message", without its
     *  newline) to logger instead of standard
     *  error (aa_context_set_log); an empty function restores standard
     *  error, and one that ignores its line silences them. This object owns
     *  the function: it lives until another logger replaces it or the
     *  context is destroyed, and moves with the context. It is called on the
     *  thread of the operation, with a line valid only during the call; an
     *  exception it throws is dropped (nothing may cross into C). It may
     *  call set_log itself, to replace or clear itself: the running
     *  function lives until it returns. It must not destroy the context.
     *  Set it before the context is shared between threads.
     *  @param logger The logger, or an empty function. */
    void set_log(std::function<void(std::string_view)> logger) {
        if (!logger) {
            set_log(nullptr, nullptr);
            return;
        }
        auto owned = std::make_shared<log_holder>(std::move(logger));
        check(aa_context_set_log(handle_, &context::forward_log, owned.get()));
        // The library holds the new one only now: the old one can go (a
        // running one stays alive until it returns, see forward_log).
        logger_ = std::move(owned);
    }
    /** Routes the warning lines to a C logger (aa_context_set_log), or with
     *  null back to standard error; user_data must stay valid while it is
     *  set. A function set before with the other overload is released.
     *  @param fn The logger, or null.
     *  @param user_data Passed back as fn's first argument. */
    void set_log(aa_log_fn fn, void* user_data) {
        check(aa_context_set_log(handle_, fn, user_data));
        logger_.reset();
    }

    /** Whether signature is valid for address and hash, whatever signs for
     *  the address: a plain key (65 bytes r || s || v), an address with code
     *  (a deployed account or an EIP-7702 delegation, asked ERC-1271's
     *  isValidSignature), or an account not deployed yet whose signature is
     *  wrapped with its factory call (ERC-6492, account::wrap_signature). One
     *  "eth_call" through this context's endpoint; a validator that reverts
     *  gives false, a call that does not run throws (aa_verify_signature).
     *  @param address The address the signature is for.
     *  @param hash The digest that was signed.
     *  @param signature The signature bytes; not empty.
     *  @return True when the signature is valid. */
    bool verify_signature(const bytes20& address, const bytes32& hash, byte_view signature) const {
        std::int32_t valid = 0;
        check_rpc(aa_verify_signature(handle_, address.data(), hash.data(), detail::non_null(signature),
                                      signature.size(), &valid));
        return valid != 0;
    }

    /** The C handle, still owned by this object.
     *  @return The handle, or null. */
    aa_context* get() const noexcept { return handle_; }
    /** Gives up ownership of the C handle. A logger function set with
     *  set_log(std::function) belongs to this object and goes with it: the
     *  handle's warning lines return to standard error.
     *  @return The handle, now the caller's to destroy. */
    aa_context* release() noexcept {
        if (logger_ && handle_ != nullptr) aa_context_set_log(handle_, nullptr, nullptr);
        logger_.reset();
        return detail::take(handle_);
    }

private:
    context(detail::adopt_tag, aa_context* handle) noexcept : handle_(handle) {}
    void reset() noexcept {
        if (handle_ != nullptr) aa_context_destroy(detail::take(handle_));
        logger_.reset();
    }
    // The function behind set_log(std::function), at a fixed address while
    // the library holds it.
    struct log_holder : std::enable_shared_from_this<log_holder> {
        explicit log_holder(std::function<void(std::string_view)> f) : fn(std::move(f)) {}
        std::function<void(std::string_view)> fn;
    };
    static void forward_log(void* user_data, const char* line) noexcept {
        try {
            // A logger may replace or clear itself (set_log from inside the
            // call): this reference keeps the running function alive until
            // it returns.
            const std::shared_ptr<log_holder> running = static_cast<log_holder*>(user_data)->shared_from_this();
            running->fn(line != nullptr ? line : "");
        } catch (...) {
            // Dropped: an exception must not unwind through the library.
        }
    }
    aa_context* handle_ = nullptr;
    std::shared_ptr<log_holder> logger_;
};

/** A key holder (aa_signer). */
class signer {
public:
    /** A signer holding a copy of a 32-byte secp256k1 private key
     *  (big-endian); this wrapper keeps no copy.
     *  @param private_key The key.
     *  @return The signer. */
    static signer local(const bytes32& private_key) {
        aa_signer* s = nullptr;
        check(aa_signer_local(private_key.data(), &s));
        return adopt(s);
    }
#if defined(__cpp_lib_span)
    /** The same from a span of 32 bytes (C++20).
     *  @param private_key The key.
     *  @return The signer. */
    static signer local(std::span<const std::uint8_t, 32> private_key) {
        aa_signer* s = nullptr;
        check(aa_signer_local(private_key.data(), &s));
        return adopt(s);
    }
#endif
    /** A signer over a fresh random key that cannot be read back.
     *  @return The signer. */
    static signer generate() {
        aa_signer* s = nullptr;
        check(aa_signer_generate(&s));
        return adopt(s);
    }
    /** A signer asking the JSON-RPC endpoint at url to sign for address.
     *  @param url The signing endpoint.
     *  @param address The address to sign for.
     *  @return The signer. */
    static signer rpc(const std::string& url, const bytes20& address) {
        aa_signer* s = nullptr;
        check(aa_signer_rpc(url.c_str(), address.data(), &s));
        return adopt(s);
    }
    /** A signer over host callbacks: *callbacks and user_data must stay valid
     *  until the signer is destroyed.
     *  @param callbacks The callbacks.
     *  @param user_data Passed back as every callback's first argument.
     *  @return The signer. */
    static signer custom(const aa_signer_callbacks* callbacks, void* user_data) {
        aa_signer* s = nullptr;
        check(aa_signer_custom(callbacks, user_data, &s));
        return adopt(s);
    }

    /** Takes ownership of a C handle (may be null).
     *  @param handle The handle.
     *  @return Its owner. */
    static signer adopt(aa_signer* handle) noexcept { return signer(detail::adopt_tag{}, handle); }
    /** Takes other's handle; other holds none afterwards.
     *  @param other The signer moved from. */
    signer(signer&& other) noexcept : handle_(detail::take(other.handle_)) {}
    /** Releases the handle held, then takes other's.
     *  @param other The signer moved from.
     *  @return This signer. */
    signer& operator=(signer&& other) noexcept {
        if (this != &other) {
            aa_signer_destroy(handle_);
            handle_ = detail::take(other.handle_);
        }
        return *this;
    }
    /** Not copyable: one owner per handle. */
    signer(const signer&) = delete;
    /** Not copyable: one owner per handle. */
    signer& operator=(const signer&) = delete;
    /** Releases the handle (aa_signer_destroy). */
    ~signer() { aa_signer_destroy(handle_); }

    /** The C handle, still owned by this object.
     *  @return The handle, or null. */
    aa_signer* get() const noexcept { return handle_; }
    /** Gives up ownership of the C handle.
     *  @return The handle, now the caller's to destroy. */
    aa_signer* release() noexcept { return detail::take(handle_); }

private:
    signer(detail::adopt_tag, aa_signer* handle) noexcept : handle_(handle) {}
    aa_signer* handle_ = nullptr;
};

class account;

/** A user-operation record (aa_userop). Not for use from two threads at once. */
class user_operation {
public:
    /** Builds the operation of the calls offline: nonce 0, the account's
     *  deployment init code (none for an EIP-7702 account), zero gas and
     *  fees, no paymaster, a zero signature; an EntryPoint v0.7 record for a
     *  Tessel account, v0.8 for an EIP-7702 account (aa_userop_build).
     *  @param acct The account.
     *  @param calls The calls.
     *  @return The record. */
    static user_operation build(const account& acct, const call_list& calls);

    /** Takes ownership of a C handle (may be null).
     *  @param handle The handle.
     *  @return Its owner. */
    static user_operation adopt(aa_userop* handle) noexcept { return user_operation(detail::adopt_tag{}, handle); }
    /** Takes other's handle; other holds none afterwards.
     *  @param other The record moved from. */
    user_operation(user_operation&& other) noexcept : handle_(detail::take(other.handle_)) {}
    /** Releases the handle held, then takes other's.
     *  @param other The record moved from.
     *  @return This record. */
    user_operation& operator=(user_operation&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = detail::take(other.handle_);
        }
        return *this;
    }
    /** Not copyable: one owner per handle. */
    user_operation(const user_operation&) = delete;
    /** Not copyable: one owner per handle. */
    user_operation& operator=(const user_operation&) = delete;
    /** Releases the handle (aa_userop_destroy). */
    ~user_operation() { reset(); }

    /** The user-operation hash of the record's EntryPoint: v0.7's, or
     *  v0.8's EIP-712 hash; an attached authorization is not part of it
     *  (aa_userop_hash).
     *  @param acct An account; checked only.
     *  @return The hash. */
    bytes32 hash(const account& acct) const;
    /** Signs the hash with the account's signer and stores the signature:
     *  the EIP-191 message of the hash for a Tessel account, the plain hash
     *  for an EIP-7702 account (aa_userop_sign).
     *  @param acct The account whose signer signs. */
    void sign(const account& acct);
    /** Stores a signature made elsewhere (1 to 4096 bytes, as given).
     *  @param signature The signature bytes. */
    void set_signature(byte_view signature) {
        check(aa_userop_set_signature(handle_, signature.data(), signature.size()));
    }
    /** Attaches an authorization to an EntryPoint v0.8 record, replacing any
     *  attached one, or with no value removes it; the JSON texts then carry
     *  it as eip7702Auth and send() submits it (aa_userop_set_authorization).
     *  @param auth The authorization (copied), or no value. */
    void set_authorization(const std::optional<authorization>& auth) {
        if (!auth) {
            check(aa_userop_set_authorization(handle_, nullptr));
            return;
        }
        const aa_authorization c = auth->as_c();
        check(aa_userop_set_authorization(handle_, &c));
    }
    /** The record as compact JSON text.
     *  @return The text. */
    std::string to_json() const {
        std::uint8_t* text = nullptr;
        std::size_t len = 0;
        check(aa_userop_to_json(handle_, &text, &len));
        const detail::c_buffer owned(text);
        return detail::to_string(owned, len);
    }
    /** Merges a gas result object (JSON text) into the record.
     *  @param json The object's JSON text. */
    void apply_gas_json(std::string_view json) {
        check(aa_userop_apply_gas_json(handle_, reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    }
    /** Merges a paymaster result object (JSON text) into the record.
     *  @param json The object's JSON text. */
    void apply_paymaster_json(std::string_view json) {
        check(aa_userop_apply_paymaster_json(handle_, reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    }
    /** Submits the record as it stands through the account's context and
     *  gives its hash (aa_userop_send).
     *  @param acct The account whose context submits.
     *  @return The user-operation hash. */
    bytes32 send(const account& acct) const;
    /** Submits the replacement of this submitted operation that still waits
     *  (aa_userop_replace): the same operation with both fees raised by at
     *  least bump_percent (0: 10) and to at least the gas middleware's
     *  current values, sponsored again when it has a paymaster and the
     *  context a paymaster middleware, signed again. On success the record
     *  is the replacement; on failure it is unchanged.
     *  @param acct The account it belongs to.
     *  @param bump_percent The least rise of both fees in percent; 0: 10.
     *  @return The replacement's user-operation hash. */
    bytes32 replace(const account& acct, std::uint32_t bump_percent = 0);

    /** The C handle, still owned by this object.
     *  @return The handle, or null. */
    aa_userop* get() const noexcept { return handle_; }
    /** Gives up ownership of the C handle.
     *  @return The handle, now the caller's to destroy. */
    aa_userop* release() noexcept { return detail::take(handle_); }

private:
    user_operation(detail::adopt_tag, aa_userop* handle) noexcept : handle_(handle) {}
    void reset() noexcept {
        if (handle_ != nullptr) aa_userop_destroy(detail::take(handle_));
    }
    aa_userop* handle_ = nullptr;
};

/** A smart account over a context and a signer (aa_account): a Tessel
 *  account at its counterfactual address, or with eip7702() the signer's own
 *  address delegating to an implementation. It borrows their C handles:
 *  destroy it before them. */
class account {
public:
    /** Version 0, 1 or 2; the counterfactual address is computed here
     *  (aa_account_create).
     *  @param ctx The context.
     *  @param owner The owner's signer.
     *  @param version Account version: 0, 1 or 2.
     *  @param index Account index. */
    account(const context& ctx, const signer& owner, std::uint32_t version = 1, std::uint32_t index = 0) {
        check(aa_account_create(ctx.get(), owner.get(), version, index, &handle_));
    }
    /** The EIP-7702 account of the signer's own address on EntryPoint v0.8,
     *  delegating to implementation (no value: Simple7702Account,
     *  0xe6Cae83BdE06E4c305530e199D7217f42808555B) (aa_account_create_7702).
     *  @param ctx The context.
     *  @param owner The address's key.
     *  @param implementation The delegate, or no value.
     *  @return The account. */
    static account eip7702(const context& ctx, const signer& owner,
                           const std::optional<bytes20>& implementation = std::nullopt) {
        aa_account* a = nullptr;
        check(aa_account_create_7702(ctx.get(), owner.get(), implementation ? implementation->data() : nullptr, &a));
        return adopt(a);
    }
    /** Takes ownership of a C handle (may be null).
     *  @param handle The handle.
     *  @return Its owner. */
    static account adopt(aa_account* handle) noexcept { return account(detail::adopt_tag{}, handle); }
    /** Takes other's handle; other holds none afterwards.
     *  @param other The account moved from. */
    account(account&& other) noexcept : handle_(detail::take(other.handle_)) {}
    /** Releases the handle held, then takes other's.
     *  @param other The account moved from.
     *  @return This account. */
    account& operator=(account&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = detail::take(other.handle_);
        }
        return *this;
    }
    /** Not copyable: one owner per handle. */
    account(const account&) = delete;
    /** Not copyable: one owner per handle. */
    account& operator=(const account&) = delete;
    /** Releases the handle (aa_account_destroy). */
    ~account() { reset(); }

    /** The account's 20-byte address.
     *  @return The address. */
    bytes20 address() const {
        bytes20 out{};
        check(aa_account_get_address(handle_, out.data()));
        return out;
    }

    /** Sends the calls in one blocking call and gives the user-operation
     *  hash (aa_send_userop).
     *  @param calls The calls.
     *  @return The user-operation hash. */
    bytes32 send(const call_list& calls) const {
        bytes32 out{};
        check_rpc(aa_send_userop(handle_, calls.data(), calls.size(), out.data()));
        return out;
    }
    /** The same with options (aa_send_userop_with).
     *  @param calls The calls.
     *  @param options The options.
     *  @return The user-operation hash. */
    bytes32 send(const call_list& calls, const send_options& options) const {
        const aa_send_options o = options.as_c();
        bytes32 out{};
        check_rpc(aa_send_userop_with(handle_, calls.data(), calls.size(), &o, out.data()));
        return out;
    }

    /** Every step of a send but the final signature and the submission
     *  (aa_prepare_userop); the record's signature is 65 zero bytes.
     *  @param calls The calls.
     *  @return The prepared record. */
    user_operation prepare(const call_list& calls) const { return prepare_with(calls, nullptr); }
    /** The same with options.
     *  @param calls The calls.
     *  @param options The options.
     *  @return The prepared record. */
    user_operation prepare(const call_list& calls, const send_options& options) const {
        const aa_send_options o = options.as_c();
        return prepare_with(calls, &o);
    }

    /** Builds the calls' operation offline (aa_userop_build).
     *  @param calls The calls.
     *  @return The record. */
    user_operation build(const call_list& calls) const { return user_operation::build(*this, calls); }

    /** The EntryPoint nonce for key 0, or for a 192-bit key (big-endian)
     *  (aa_account_get_nonce).
     *  @return The nonce for key 0. */
    bytes32 nonce() const {
        bytes32 out{};
        check_rpc(aa_account_get_nonce(handle_, nullptr, out.data()));
        return out;
    }
    /** The EntryPoint nonce for a 192-bit key (big-endian).
     *  @param key The nonce key.
     *  @return The nonce for key. */
    bytes32 nonce(const bytes24& key) const {
        bytes32 out{};
        check_rpc(aa_account_get_nonce(handle_, key.data(), out.data()));
        return out;
    }

    /** Whether the account has code at "latest"; for an EIP-7702 account,
     *  whether that code is the delegation to its own implementation
     *  (aa_account_is_deployed).
     *  @return True when it has code. */
    bool is_deployed() const {
        std::int32_t deployed = 0;
        check_rpc(aa_account_is_deployed(handle_, &deployed));
        return deployed != 0;
    }

    /** Signs the authorization of an EIP-7702 account's delegation for the
     *  address's transaction nonce: the context's chain id, the account's
     *  implementation, nonce, and the signer's canonical signature
     *  (aa_account_sign_authorization).
     *  @param nonce The address's transaction nonce.
     *  @return The signed authorization. */
    authorization sign_authorization(std::uint64_t nonce) const {
        aa_authorization out{};
        out.struct_size = sizeof out;
        check_rpc(aa_account_sign_authorization(handle_, nonce, &out));
        return authorization::from_c(out);
    }

    /** A signature of this Tessel account wrapped for verifiers while the
     *  account may not be deployed yet (ERC-6492): abi.encode(factory,
     *  factoryData, signature) followed by the 32-byte magic 0x6492...6492,
     *  with the account's init code; context::verify_signature accepts it
     *  (aa_account_wrap_signature). An EIP-7702 account has no factory and
     *  throws AA_ERR_INVALID_ARGUMENT.
     *  @param signature The signature to wrap.
     *  @return The wrapped signature. */
    std::vector<std::uint8_t> wrap_signature(byte_view signature) const {
        std::uint8_t* out = nullptr;
        std::size_t len = 0;
        check(aa_account_wrap_signature(handle_, detail::non_null(signature), signature.size(), &out, &len));
        const detail::c_buffer owned(out);
        return std::vector<std::uint8_t>(out, out + len);
    }

    /** Polls for the operation's receipt and gives it as compact JSON text
     *  (0 for the library's defaults: 60000 ms, every 2000 ms)
     *  (aa_wait_for_user_operation_receipt).
     *  @param user_op_hash The user-operation hash.
     *  @param timeout_ms Time limit in milliseconds; 0: 60000.
     *  @param poll_interval_ms Interval between polls in milliseconds; 0: 2000.
     *  @return The receipt as compact JSON text. */
    std::string wait_for_receipt(const bytes32& user_op_hash, std::uint32_t timeout_ms = 0,
                                 std::uint32_t poll_interval_ms = 0) const {
        std::uint8_t* text = nullptr;
        std::size_t len = 0;
        check_rpc(
            aa_wait_for_user_operation_receipt(handle_, user_op_hash.data(), timeout_ms, poll_interval_ms, &text, &len));
        const detail::c_buffer owned(text);
        return detail::to_string(owned, len);
    }

    /** Where an operation stands, by its hash, through the account's
     *  context: included when a receipt exists (or the bundler names its
     *  block), pending while the bundler holds it, else unknown
     *  (aa_get_user_operation_status).
     *  @param user_op_hash The user-operation hash.
     *  @return Its status. */
    operation_status status(const bytes32& user_op_hash) const {
        std::int32_t out = AA_USEROP_UNKNOWN;
        check_rpc(aa_get_user_operation_status(handle_, user_op_hash.data(), &out));
        return static_cast<operation_status>(out);
    }

    /** The C handle, still owned by this object.
     *  @return The handle, or null. */
    aa_account* get() const noexcept { return handle_; }
    /** Gives up ownership of the C handle.
     *  @return The handle, now the caller's to destroy. */
    aa_account* release() noexcept { return detail::take(handle_); }

private:
    account(detail::adopt_tag, aa_account* handle) noexcept : handle_(handle) {}
    user_operation prepare_with(const call_list& calls, const aa_send_options* options) const {
        aa_userop* op = nullptr;
        check_rpc(aa_prepare_userop(handle_, calls.data(), calls.size(), options, &op));
        return user_operation::adopt(op);
    }
    void reset() noexcept {
        if (handle_ != nullptr) aa_account_destroy(detail::take(handle_));
    }
    aa_account* handle_ = nullptr;
};

inline user_operation user_operation::build(const account& acct, const call_list& calls) {
    aa_userop* op = nullptr;
    check(aa_userop_build(acct.get(), calls.data(), calls.size(), &op));
    return adopt(op);
}

inline bytes32 user_operation::hash(const account& acct) const {
    bytes32 out{};
    check(aa_userop_hash(handle_, acct.get(), out.data()));
    return out;
}

inline void user_operation::sign(const account& acct) { check_rpc(aa_userop_sign(handle_, acct.get())); }

inline bytes32 user_operation::send(const account& acct) const {
    bytes32 out{};
    check_rpc(aa_userop_send(handle_, acct.get(), out.data()));
    return out;
}

inline bytes32 user_operation::replace(const account& acct, std::uint32_t bump_percent) {
    bytes32 out{};
    check_rpc(aa_userop_replace(handle_, acct.get(), bump_percent, out.data()));
    return out;
}

}  // namespace vantor_aa

#endif /* VANTOR_AA_HPP */
