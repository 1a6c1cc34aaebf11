// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

/// EntryPoint v0.7 and v0.8 packed user operation (the same layout).
struct PackedUserOperation {
    address sender;
    uint256 nonce;
    bytes initCode;
    bytes callData;
    bytes32 accountGasLimits;
    uint256 preVerificationGas;
    bytes32 gasFees;
    bytes paymasterAndData;
    bytes signature;
}

/// One call of a batch: abi.encode(Execution[]) is the batch execution calldata.
struct Execution {
    address target;
    uint256 value;
    bytes callData;
}

/// A validator module (module type 1) as the test account uses it.
interface IUserOpValidator {
    function onInstall(bytes calldata data) external;
    function onUninstall(bytes calldata data) external;
    function isModuleType(uint256 moduleTypeId) external view returns (bool);
    function validateUserOp(PackedUserOperation calldata userOp, bytes32 userOpHash) external returns (uint256);
}

/// The account factory's create function, as the meta-factory calls it.
interface IAccountFactory {
    function createAccount(bytes calldata data, bytes32 salt) external payable returns (address);
}
