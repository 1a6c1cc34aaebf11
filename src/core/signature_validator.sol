// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

// Deployless signature check behind aa_verify_signature. The library never
// deploys this contract: it sends its creation code, followed by
// abi.encode(address signer, bytes32 hash, bytes signature), as the data of
// one eth_call without `to`, and the constructor answers with a single byte,
// 0x01 (valid) or 0x00 (not valid). A revert means "not valid" to the caller.
//
// The bytes the library embeds are in signature_validator_code.hpp, generated
// from this file with the pinned solc of devnet/ (optimizer 200 runs, EVM
// cancun, no metadata):
//   node devnet/scripts/build-validator.mjs          # rewrite the header
//   node devnet/scripts/build-validator.mjs --check  # fail if it is stale
contract SignatureValidator {
    // Last 32 bytes of an ERC-6492 wrapped signature.
    bytes32 private constant ERC6492_SUFFIX = 0x6492649264926492649264926492649264926492649264926492649264926492;
    // isValidSignature(bytes32,bytes): ERC-1271's selector and "valid" answer.
    bytes4 private constant ERC1271_MAGIC = 0x1626ba7e;

    /// The factory call of a wrapped signature failed; its revert data.
    error FactoryCallFailed(bytes reason);

    constructor(address signer, bytes32 hash, bytes memory signature) {
        bool valid = _verify(signer, hash, signature);
        assembly {
            mstore8(0, valid)
            return(0, 1)
        }
    }

    function _verify(address signer, bytes32 hash, bytes memory signature) private returns (bool) {
        uint256 length = signature.length;
        bytes32 tail;
        if (length >= 32) {
            assembly {
                tail := mload(add(signature, length))
            }
        }
        if (length >= 32 && tail == ERC6492_SUFFIX) {
            // abi.encode(factory, factoryData, innerSignature) ‖ suffix: drop the
            // suffix in place and decode the rest (malformed data reverts).
            assembly {
                mstore(signature, sub(length, 32))
            }
            (address factory, bytes memory factoryData, bytes memory inner) =
                abi.decode(signature, (address, bytes, bytes));
            if (signer.code.length == 0) {
                (bool ok, bytes memory reason) = factory.call(factoryData);
                if (!ok) revert FactoryCallFailed(reason);
            }
            return _isValidErc1271(signer, hash, inner);
        }
        // Any code, an EIP-7702 delegation designator included, makes the
        // signer a contract that answers for itself.
        if (signer.code.length > 0) return _isValidErc1271(signer, hash, signature);
        return _isValidEcdsa(signer, hash, signature);
    }

    // Valid only when the call succeeds and its first 32 bytes are the ABI
    // encoding of the magic value (the four bytes, then zeros).
    function _isValidErc1271(address signer, bytes32 hash, bytes memory signature) private view returns (bool) {
        (bool ok, bytes memory ret) = signer.staticcall(abi.encodeWithSelector(ERC1271_MAGIC, hash, signature));
        return ok && ret.length >= 32 && bytes32(ret) == bytes32(ERC1271_MAGIC);
    }

    // 65 bytes r ‖ s ‖ v with v 27/28 (0/1 taken as 27/28), recovering to the
    // signer from the hash as given (no prefix is added).
    function _isValidEcdsa(address signer, bytes32 hash, bytes memory signature) private pure returns (bool) {
        if (signer == address(0) || signature.length != 65) return false;
        bytes32 r;
        bytes32 s;
        uint8 v;
        assembly {
            r := mload(add(signature, 0x20))
            s := mload(add(signature, 0x40))
            v := byte(0, mload(add(signature, 0x60)))
        }
        if (v < 27) v += 27;
        if (v != 27 && v != 28) return false;
        return ecrecover(hash, v, r, s) == signer;
    }
}
