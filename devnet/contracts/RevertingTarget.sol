// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

/// Test fixture, a call target for user operations that fail in every way a
/// revert can be written, and that succeed countably:
///   - revertWithReason(reason): Error(string) with the given reason;
///   - revertEmpty(): a revert without data;
///   - revertWithData(data): exactly the given bytes as revert data;
///   - panicOverflow(): Panic(0x11), checked arithmetic overflowing;
///   - panicWith(code): Panic(code), written by hand;
///   - revertCustom(code, note): the custom error TargetRefused(caller, code, note);
///   - failIfArmed(): Error("target is armed") while the switch is on for the
///     caller (armFor) or for everyone (arm), else counts like ping();
///   - ping(): counts the caller's calls and emits Pinged(caller, count).
/// The switch is set by plain transactions from anyone, so an operation can
/// be estimated while it is off and revert on chain once it is on. Tests that
/// run at the same time use armFor with their own account.
contract RevertingTarget {
    error TargetRefused(address caller, uint256 code, string note);

    event Pinged(address indexed caller, uint256 count);
    event Armed(address indexed account, bool on);

    bool public armed;
    mapping(address => bool) public armedFor;
    mapping(address => uint256) public pings;

    function revertWithReason(string calldata reason) external pure {
        revert(reason);
    }

    function revertEmpty() external pure {
        revert();
    }

    function revertWithData(bytes calldata data) external pure {
        assembly {
            calldatacopy(0, data.offset, data.length)
            revert(0, data.length)
        }
    }

    function panicOverflow() external view returns (uint256) {
        // Read from storage, so the compiler cannot fold it away.
        uint256 count = pings[msg.sender];
        return type(uint256).max - count + 1 + count;
    }

    function panicWith(uint256 code) external pure {
        assembly {
            mstore(0, shl(224, 0x4e487b71))
            mstore(4, code)
            revert(0, 0x24)
        }
    }

    function revertCustom(uint256 code, string calldata note) external view {
        revert TargetRefused(msg.sender, code, note);
    }

    function arm() external {
        armed = true;
        emit Armed(address(0), true);
    }

    function disarm() external {
        armed = false;
        emit Armed(address(0), false);
    }

    function armFor(address account) external {
        armedFor[account] = true;
        emit Armed(account, true);
    }

    function disarmFor(address account) external {
        armedFor[account] = false;
        emit Armed(account, false);
    }

    function failIfArmed() external {
        require(!armed && !armedFor[msg.sender], "target is armed");
        _ping();
    }

    function ping() external {
        _ping();
    }

    function _ping() internal {
        uint256 count = pings[msg.sender] + 1;
        pings[msg.sender] = count;
        emit Pinged(msg.sender, count);
    }
}
