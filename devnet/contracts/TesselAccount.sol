// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import {PackedUserOperation, Execution, IUserOpValidator} from "./Interfaces.sol";

/// Test account implementation, used behind the ERC-1967 proxy the factory
/// deploys. One root validator validates every user operation; calls run
/// through ERC-7579 `execute` (single and batch call types, default exec type).
/// The same code is deployed once per account version (constructor argument).
contract TesselAccount {
    address public constant ENTRY_POINT = 0x0000000071727De22E5E9d8BAf0edAc6f37da032;
    uint256 internal constant SIG_VALIDATION_FAILED = 1;
    bytes1 internal constant VALIDATOR_TYPE = 0x01;
    bytes1 internal constant CALLTYPE_SINGLE = 0x00;
    bytes1 internal constant CALLTYPE_BATCH = 0x01;
    bytes1 internal constant EXECTYPE_DEFAULT = 0x00;

    /// Account version (0, 1 or 2); differs per deployed implementation.
    uint256 public immutable ACCOUNT_VERSION;

    /// Account storage in its own slot, away from the ERC-1967 slot.
    /// keccak256("vantor.devnet.tessel.account") - 1
    bytes32 private constant STORAGE_SLOT = 0x868208fb2f63f673736d6b26c5c804f7506f43c36a0a26203ec07b966ff2eccc;

    struct AccountStorage {
        bool initialized;
        address rootValidator;
        address hook;
    }

    event Initialized(address indexed rootValidator);

    error AlreadyInitialized();
    error InvalidRootValidator();
    error HookNotSupported();
    error InitConfigFailed(uint256 index);
    error Unauthorized();
    error UnsupportedExecutionMode(bytes32 mode);

    constructor(uint256 version) {
        ACCOUNT_VERSION = version;
        // The implementation itself can never be initialized.
        _storage().initialized = true;
    }

    function _storage() private pure returns (AccountStorage storage s) {
        bytes32 slot = STORAGE_SLOT;
        assembly {
            s.slot := slot
        }
    }

    modifier onlyEntryPoint() {
        if (msg.sender != ENTRY_POINT) revert Unauthorized();
        _;
    }

    modifier onlyEntryPointOrSelf() {
        if (msg.sender != ENTRY_POINT && msg.sender != address(this)) revert Unauthorized();
        _;
    }

    /// root = 0x01 ‖ root validator address. validatorData goes to the
    /// validator's install hook. hook must be the zero address (no hooks here).
    /// Each initConfig entry is a call to the account itself, run in order.
    function initialize(
        bytes21 root,
        address hook,
        bytes calldata validatorData,
        bytes calldata hookData,
        bytes[] calldata initConfig
    ) external {
        AccountStorage storage s = _storage();
        if (s.initialized) revert AlreadyInitialized();
        if (root[0] != VALIDATOR_TYPE) revert InvalidRootValidator();
        address validator = address(bytes20(root << 8));
        if (validator.code.length == 0) revert InvalidRootValidator();
        if (hook != address(0)) revert HookNotSupported();
        hookData; // unused: no hook
        s.initialized = true;
        s.rootValidator = validator;
        IUserOpValidator(validator).onInstall(validatorData);
        for (uint256 i = 0; i < initConfig.length; ++i) {
            (bool ok,) = address(this).call(initConfig[i]);
            if (!ok) revert InitConfigFailed(i);
        }
        emit Initialized(validator);
    }

    /// ERC-4337 v0.7 account validation: the root validator decides.
    function validateUserOp(PackedUserOperation calldata userOp, bytes32 userOpHash, uint256 missingAccountFunds)
        external
        onlyEntryPoint
        returns (uint256 validationData)
    {
        address validator = _storage().rootValidator;
        if (validator == address(0)) {
            validationData = SIG_VALIDATION_FAILED;
        } else {
            validationData = IUserOpValidator(validator).validateUserOp(userOp, userOpHash);
        }
        if (missingAccountFunds != 0) {
            (bool ok,) = payable(msg.sender).call{value: missingAccountFunds}("");
            ok; // the EntryPoint checks the deposit itself
        }
    }

    /// ERC-7579 execute. Mode byte 0 is the call type (0x00 single, 0x01
    /// batch), byte 1 the exec type (0x00: revert on failure).
    /// Single: executionCalldata = target (20 bytes) ‖ value (32 bytes) ‖ callData.
    /// Batch: executionCalldata = abi.encode(Execution[]).
    function execute(bytes32 mode, bytes calldata executionCalldata) external payable onlyEntryPointOrSelf {
        bytes1 callType = mode[0];
        if (mode[1] != EXECTYPE_DEFAULT) revert UnsupportedExecutionMode(mode);
        if (callType == CALLTYPE_SINGLE) {
            if (executionCalldata.length < 52) revert UnsupportedExecutionMode(mode);
            address target = address(bytes20(executionCalldata[0:20]));
            uint256 value = uint256(bytes32(executionCalldata[20:52]));
            _call(target, value, executionCalldata[52:]);
        } else if (callType == CALLTYPE_BATCH) {
            Execution[] memory calls = abi.decode(executionCalldata, (Execution[]));
            for (uint256 i = 0; i < calls.length; ++i) {
                _callMemory(calls[i].target, calls[i].value, calls[i].callData);
            }
        } else {
            revert UnsupportedExecutionMode(mode);
        }
    }

    function _call(address target, uint256 value, bytes calldata data) private {
        (bool ok, bytes memory ret) = target.call{value: value}(data);
        if (!ok) _bubble(ret);
    }

    function _callMemory(address target, uint256 value, bytes memory data) private {
        (bool ok, bytes memory ret) = target.call{value: value}(data);
        if (!ok) _bubble(ret);
    }

    function _bubble(bytes memory ret) private pure {
        assembly {
            revert(add(ret, 0x20), mload(ret))
        }
    }

    function supportsExecutionMode(bytes32 mode) external pure returns (bool) {
        return (mode[0] == CALLTYPE_SINGLE || mode[0] == CALLTYPE_BATCH) && mode[1] == EXECTYPE_DEFAULT;
    }

    function isModuleInstalled(uint256 moduleTypeId, address module, bytes calldata) external view returns (bool) {
        return moduleTypeId == 1 && module != address(0) && module == _storage().rootValidator;
    }

    function rootValidator() external view returns (address) {
        return _storage().rootValidator;
    }

    function accountId() external pure returns (string memory) {
        return "vantor-devnet.tessel-test-account";
    }

    function entryPoint() external pure returns (address) {
        return ENTRY_POINT;
    }

    receive() external payable {}
}
