#include "send/operation_status.hpp"

#include <string_view>

#include "core/bundler.hpp"
#include "core/receipt_reader.hpp"
#include "json/owned.hpp"
#include "send/endpoint.hpp"
#include "send/messages.hpp"
#include "utils/arena.hpp"

namespace vantor::send {

namespace {

constexpr const char* kReceiptFailed = "eth_getUserOperationReceipt failed: ";
constexpr const char* kByHashFailed = "eth_getUserOperationByHash failed: ";
constexpr const char* kStatusFailed = "pimlico_getUserOperationStatus failed: ";
// A block number: at most 64 bits.
constexpr std::size_t kBlockDigits = 16;
constexpr const char* kNotABlock = "eth_getUserOperationByHash failed: expected a block number or null, got ";

// The bundler's own status words, and what each says here. Any other word, and
// an error reply (a bundler without the method), is UNKNOWN.
struct StatusWord {
    std::string_view word;
    std::int32_t status;
};
constexpr StatusWord kStatusWords[] = {
    {"not_submitted", AA_USEROP_PENDING},
    {"submitted", AA_USEROP_PENDING},
    {"included", AA_USEROP_INCLUDED},
};

std::int32_t statusOfWord(std::string_view word) noexcept {
    for (const StatusWord& w : kStatusWords) {
        if (w.word == word) return w.status;
    }
    return AA_USEROP_UNKNOWN;
}

}  // namespace

Outcome<std::int32_t> readOperationStatus(const aa_account& account, const std::uint8_t hash[32]) noexcept {
    aa_context& ctx = *account.context;
    Arena arena(ctx.allocator);
    const Allocator a = arena.allocator();
    const Endpoint endpoint(ctx, a);
    if (auto f = endpoint.failure()) return failed(kSendEndpoint, *f);
    json_rpc::Client client = endpoint.client(ctx);
    const core::HashParams hashParams(hash);
    const json::Value& params = hashParams.get();

    auto receipt = client.call("eth_getUserOperationReceipt", params);
    if (!receipt) return requestFailed(AA_ERR_RPC, kReceiptFailed, receipt.error());
    {
        const json::OwnedValue answer(client.allocator, *receipt);
        if (answer->isObject()) return AA_USEROP_INCLUDED;
        if (!answer->isNull()) {
            return std::unexpected(
                Fault{.status = AA_ERR_RPC, .text = kNotAReceipt, .detail = json::describe(answer.get())});
        }
    }

    // Bundlers that keep pending operations answer them here, without a block.
    auto found = client.call("eth_getUserOperationByHash", params);
    if (!found) return requestFailed(AA_ERR_RPC, kByHashFailed, found.error());
    {
        const json::OwnedValue op(client.allocator, *found);
        if (!op->isNull()) {
            if (!op->isObject()) return requestFailed(AA_ERR_RPC, kByHashFailed, Failure::UnexpectedResponse);
            const json::Value* block = op->find("blockNumber");
            if (block == nullptr || block->isNull()) return AA_USEROP_PENDING;
            if (core::readQuantity(block, kBlockDigits)) return AA_USEROP_INCLUDED;
            const char* got = block->isString() ? "a string that is not a quantity" : json::describe(*block);
            return std::unexpected(Fault{.status = AA_ERR_RPC, .text = kNotABlock, .detail = got});
        }
    }

    // Others search only the chain; their own status method knows the pool.
    // A bundler without it answers with an error, which is no failure here.
    client.warnOnErrorReply = false;
    auto status = client.call("pimlico_getUserOperationStatus", params);
    if (!status) {
        if (status.error() == Failure::JsonRpcError) return AA_USEROP_UNKNOWN;
        return requestFailed(AA_ERR_RPC, kStatusFailed, status.error());
    }
    const json::OwnedValue answer(client.allocator, *status);
    const json::Value* word = answer->isObject() ? answer->find("status") : nullptr;
    if (word == nullptr || !word->isString())
        return requestFailed(AA_ERR_RPC, kStatusFailed, Failure::UnexpectedResponse);
    return statusOfWord(word->str());
}

}  // namespace vantor::send
