// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import {PackedUserOperation} from "./Interfaces.sol";

/// Test fixture, an EIP-7702 delegate for EntryPoint v0.8 that never
/// validates: validateUserOp always reverts with Error("account says no"),
/// so a bundler refuses its operations in simulation ("AA23 reverted account
/// says no"). Otherwise it has an account's face: the execute and
/// executeBatch of Simple7702Account (from the EntryPoint or the account
/// itself), entryPoint(), and it receives ETH.
contract RevertingDelegate {
    struct Call {
        address target;
        uint256 value;
        bytes data;
    }

    address public constant ENTRY_POINT = 0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108;

    function entryPoint() external pure returns (address) {
        return ENTRY_POINT;
    }

    function validateUserOp(PackedUserOperation calldata, bytes32, uint256) external pure returns (uint256) {
        revert("account says no");
    }

    function execute(address target, uint256 value, bytes calldata data) external {
        _onlyEntryPointOrSelf();
        _call(target, value, data);
    }

    function executeBatch(Call[] calldata calls) external {
        _onlyEntryPointOrSelf();
        for (uint256 i = 0; i < calls.length; i++) _call(calls[i].target, calls[i].value, calls[i].data);
    }

    receive() external payable {}

    function _onlyEntryPointOrSelf() internal view {
        require(msg.sender == ENTRY_POINT || msg.sender == address(this), "not from the EntryPoint");
    }

    function _call(address target, uint256 value, bytes calldata data) internal {
        (bool ok, bytes memory result) = target.call{value: value}(data);
        if (!ok) {
            assembly {
                revert(add(result, 32), mload(result))
            }
        }
    }
}
