// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import {IAccountFactory} from "./Interfaces.sol";

/// Meta-factory: a user operation's initCode names this contract and calls
/// deployWithFactory(factory, initializeData, salt); it forwards to the
/// factory's createAccount and returns the account address. Test deployment:
/// any factory with that function is accepted.
contract MetaFactory {
    error NotAFactory(address factory);

    function deployWithFactory(address factory, bytes calldata createData, bytes32 salt)
        external
        payable
        returns (address)
    {
        if (factory.code.length == 0) revert NotAFactory(factory);
        return IAccountFactory(factory).createAccount{value: msg.value}(createData, salt);
    }
}
