// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

/// Test fixture for signature verification, not an account anyone should
/// use: a contract signer with one owner that answers ERC-1271. A signature is
/// valid when it is 65 bytes r ‖ s ‖ v (v 27 or 28) and recovers, from the
/// hash as given (no prefix), to the owner.
contract Erc1271TestAccount {
    bytes4 internal constant MAGIC = 0x1626ba7e;
    bytes4 internal constant INVALID = 0xffffffff;

    address public immutable owner;

    constructor(address owner_) {
        owner = owner_;
    }

    function isValidSignature(bytes32 hash, bytes calldata signature) external view returns (bytes4) {
        if (signature.length != 65 || owner == address(0)) return INVALID;
        bytes32 r = bytes32(signature[0:32]);
        bytes32 s = bytes32(signature[32:64]);
        uint8 v = uint8(signature[64]);
        if (v != 27 && v != 28) return INVALID;
        return ecrecover(hash, v, r, s) == owner ? MAGIC : INVALID;
    }
}

/// Test fixture: deploys Erc1271TestAccount(owner) with CREATE2, salt =
/// bytes32(salt), so an account can be signed for before it exists (an
/// ERC-6492 wrapper names this factory and createAccount(owner, salt)).
contract Erc1271TestAccountFactory {
    event AccountCreated(address indexed account, address indexed owner, uint256 salt);

    /// Deploys the account, or returns it when it is already there.
    function createAccount(address owner, uint256 salt) external returns (address account) {
        account = getAddress(owner, salt);
        if (account.code.length != 0) return account;
        new Erc1271TestAccount{salt: bytes32(salt)}(owner);
        emit AccountCreated(account, owner, salt);
    }

    function getAddress(address owner, uint256 salt) public view returns (address) {
        bytes32 codeHash = keccak256(abi.encodePacked(type(Erc1271TestAccount).creationCode, abi.encode(owner)));
        return address(uint160(uint256(keccak256(abi.encodePacked(bytes1(0xff), address(this), bytes32(salt), codeHash)))));
    }
}
