// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import {PackedUserOperation, IUserOpValidator} from "./Interfaces.sol";

/// ECDSA validator: one owner per account, set by the account's install call
/// (data = the owner's 20-byte address). A user operation is valid when its
/// signature (65 bytes r ‖ s ‖ v, v = 27 or 28, low s) signs the EIP-191
/// personal-message digest of the userOpHash with the owner's key. A bad
/// signature returns 1 (SIG_VALIDATION_FAILED) and never reverts.
contract EcdsaValidator is IUserOpValidator {
    uint256 internal constant SIG_VALIDATION_FAILED = 1;
    uint256 internal constant HALF_N = 0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0;

    mapping(address account => address owner) public owners;

    event OwnerSet(address indexed account, address indexed owner);

    error AlreadyInstalled(address account);
    error InvalidOwner();

    function onInstall(bytes calldata data) external override {
        if (owners[msg.sender] != address(0)) revert AlreadyInstalled(msg.sender);
        if (data.length < 20) revert InvalidOwner();
        address owner = address(bytes20(data[0:20]));
        if (owner == address(0)) revert InvalidOwner();
        owners[msg.sender] = owner;
        emit OwnerSet(msg.sender, owner);
    }

    function onUninstall(bytes calldata) external override {
        delete owners[msg.sender];
        emit OwnerSet(msg.sender, address(0));
    }

    function isModuleType(uint256 moduleTypeId) external pure override returns (bool) {
        return moduleTypeId == 1;
    }

    function validateUserOp(PackedUserOperation calldata userOp, bytes32 userOpHash)
        external
        view
        override
        returns (uint256)
    {
        address owner = owners[msg.sender];
        if (owner == address(0)) return SIG_VALIDATION_FAILED;
        bytes32 digest = keccak256(abi.encodePacked("\x19Ethereum Signed Message:\n32", userOpHash));
        return _recover(digest, userOp.signature) == owner ? 0 : SIG_VALIDATION_FAILED;
    }

    function _recover(bytes32 digest, bytes calldata sig) private pure returns (address) {
        if (sig.length != 65) return address(0);
        bytes32 r = bytes32(sig[0:32]);
        bytes32 s = bytes32(sig[32:64]);
        uint8 v = uint8(sig[64]);
        if (v != 27 && v != 28) return address(0);
        if (uint256(s) > HALF_N) return address(0);
        return ecrecover(digest, v, r, s);
    }
}
