// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import {PackedUserOperation} from "./Interfaces.sol";

/// The parts of EntryPoint v0.8's stake manager this paymaster calls.
interface IEntryPointStake {
    function depositTo(address account) external payable;
    function balanceOf(address account) external view returns (uint256);
    function addStake(uint32 unstakeDelaySec) external payable;
    function unlockStake() external;
    function withdrawStake(address payable withdrawAddress) external;
    function withdrawTo(address payable withdrawAddress, uint256 withdrawAmount) external;
}

/// Verifying paymaster for EntryPoint v0.8, with the signing scheme of the
/// v0.7 sample VerifyingPaymaster, so one off-chain signer serves both:
///   paymasterAndData = paymaster (20) ‖ verification gas (16) ‖ post-op gas (16)
///                      ‖ abi.encode(uint48 validUntil, uint48 validAfter) (64)
///                      ‖ signature (65 bytes r ‖ s ‖ v)
/// where the signature is verifyingSigner's over the EIP-191 personal-message
/// digest of getHash(userOp, validUntil, validAfter). A signature by anyone
/// else (or a malformed one: v not 27/28, high s) returns
/// SIG_VALIDATION_FAILED with the time range and never reverts; a
/// paymasterAndData of another length reverts. No post-op (empty context).
///
/// Deployed through the deterministic deployer, so the owner (who stakes and
/// withdraws) is a constructor argument rather than the deployer.
contract VerifyingPaymasterV08 {
    enum PostOpMode {
        opSucceeded,
        opReverted,
        postOpReverted
    }

    uint256 internal constant PAYMASTER_VALIDATION_GAS_OFFSET = 20;
    uint256 internal constant PAYMASTER_DATA_OFFSET = 52;
    uint256 internal constant SIGNATURE_OFFSET = PAYMASTER_DATA_OFFSET + 64;
    uint256 internal constant PAYMASTER_AND_DATA_LENGTH = SIGNATURE_OFFSET + 65;
    uint256 internal constant SIG_VALIDATION_FAILED = 1;
    uint256 internal constant HALF_N = 0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0;

    IEntryPointStake public immutable entryPoint;
    address public immutable verifyingSigner;
    address public immutable owner;

    error NotFromEntryPoint(address caller);
    error NotOwner(address caller);
    error InvalidPaymasterDataLength(uint256 length);
    error ZeroAddress();

    constructor(IEntryPointStake _entryPoint, address _verifyingSigner, address _owner) {
        if (address(_entryPoint) == address(0) || _verifyingSigner == address(0) || _owner == address(0)) revert ZeroAddress();
        entryPoint = _entryPoint;
        verifyingSigner = _verifyingSigner;
        owner = _owner;
    }

    modifier onlyEntryPoint() {
        if (msg.sender != address(entryPoint)) revert NotFromEntryPoint(msg.sender);
        _;
    }

    modifier onlyOwner() {
        if (msg.sender != owner) revert NotOwner(msg.sender);
        _;
    }

    /// The hash the off-chain signer signs: every field of the operation but
    /// the paymaster data and the signatures, the paymaster gas limits
    /// (paymasterAndData[20:52] as one word), the chain, this paymaster and
    /// the time range. initCode is hashed as the operation carries it (for
    /// an EIP-7702 operation: the marker, not the delegate).
    function getHash(PackedUserOperation calldata userOp, uint48 validUntil, uint48 validAfter)
        public
        view
        returns (bytes32)
    {
        return keccak256(
            abi.encode(
                userOp.sender,
                userOp.nonce,
                keccak256(userOp.initCode),
                keccak256(userOp.callData),
                userOp.accountGasLimits,
                uint256(bytes32(userOp.paymasterAndData[PAYMASTER_VALIDATION_GAS_OFFSET:PAYMASTER_DATA_OFFSET])),
                userOp.preVerificationGas,
                userOp.gasFees,
                block.chainid,
                address(this),
                validUntil,
                validAfter
            )
        );
    }

    function parsePaymasterAndData(bytes calldata paymasterAndData)
        public
        pure
        returns (uint48 validUntil, uint48 validAfter, bytes calldata signature)
    {
        if (paymasterAndData.length != PAYMASTER_AND_DATA_LENGTH) revert InvalidPaymasterDataLength(paymasterAndData.length);
        (validUntil, validAfter) = abi.decode(paymasterAndData[PAYMASTER_DATA_OFFSET:SIGNATURE_OFFSET], (uint48, uint48));
        signature = paymasterAndData[SIGNATURE_OFFSET:];
    }

    function validatePaymasterUserOp(PackedUserOperation calldata userOp, bytes32, uint256)
        external
        view
        onlyEntryPoint
        returns (bytes memory context, uint256 validationData)
    {
        (uint48 validUntil, uint48 validAfter, bytes calldata signature) = parsePaymasterAndData(userOp.paymasterAndData);
        bytes32 digest = keccak256(abi.encodePacked("\x19Ethereum Signed Message:\n32", getHash(userOp, validUntil, validAfter)));
        uint256 sigFailed = _recover(digest, signature) == verifyingSigner ? 0 : SIG_VALIDATION_FAILED;
        return ("", sigFailed | (uint256(validUntil) << 160) | (uint256(validAfter) << 208));
    }

    /// Never called (the context is always empty), but guarded all the same.
    function postOp(PostOpMode, bytes calldata, uint256, uint256) external view onlyEntryPoint {}

    function deposit() external payable {
        entryPoint.depositTo{value: msg.value}(address(this));
    }

    function getDeposit() external view returns (uint256) {
        return entryPoint.balanceOf(address(this));
    }

    function addStake(uint32 unstakeDelaySec) external payable onlyOwner {
        entryPoint.addStake{value: msg.value}(unstakeDelaySec);
    }

    function unlockStake() external onlyOwner {
        entryPoint.unlockStake();
    }

    function withdrawStake(address payable withdrawAddress) external onlyOwner {
        entryPoint.withdrawStake(withdrawAddress);
    }

    function withdrawTo(address payable withdrawAddress, uint256 amount) external onlyOwner {
        entryPoint.withdrawTo(withdrawAddress, amount);
    }

    function _recover(bytes32 digest, bytes calldata sig) private pure returns (address) {
        bytes32 r = bytes32(sig[0:32]);
        bytes32 s = bytes32(sig[32:64]);
        uint8 v = uint8(sig[64]);
        if (v != 27 && v != 28) return address(0);
        if (uint256(s) > HALF_N) return address(0);
        return ecrecover(digest, v, r, s);
    }
}
