// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

/// Account factory bound to one implementation. It deploys, with CREATE2 and
/// salt keccak256(data ‖ salt), the 95-byte ERC-1967 proxy creation code
///   0x603d3d8160223d3973 ‖ implementation ‖ 0x60095155f3363d3d37…3d6000f3
/// (its constructor stores the implementation in the ERC-1967 slot, its
/// runtime code delegates every call), then calls the proxy with data (the
/// account's initialize call). An existing account's address is returned as is.
contract TesselFactory {
    address public immutable implementation;

    event AccountCreated(address indexed account, bytes32 salt);

    error CreateFailed();

    constructor(address implementation_) {
        implementation = implementation_;
    }

    function proxyCreationCode() public view returns (bytes memory) {
        return abi.encodePacked(
            hex"603d3d8160223d3973",
            implementation,
            hex"60095155f3363d3d373d3d363d7f360894a13ba1a3210667c828492db98dca3e2076cc3735a920a3ca505d382bbc545af43d6000803e6038573d6000fd5b3d6000f3"
        );
    }

    function getAddress(bytes calldata data, bytes32 salt) public view returns (address) {
        bytes32 actualSalt = keccak256(abi.encodePacked(data, salt));
        bytes32 codeHash = keccak256(proxyCreationCode());
        return address(uint160(uint256(keccak256(abi.encodePacked(bytes1(0xff), address(this), actualSalt, codeHash)))));
    }

    function createAccount(bytes calldata data, bytes32 salt) external payable returns (address account) {
        bytes32 actualSalt = keccak256(abi.encodePacked(data, salt));
        account = getAddress(data, salt);
        if (account.code.length != 0) return account;
        bytes memory code = proxyCreationCode();
        address created;
        assembly {
            created := create2(callvalue(), add(code, 0x20), mload(code), actualSalt)
        }
        if (created == address(0) || created != account) revert CreateFailed();
        (bool ok, bytes memory ret) = created.call(data);
        if (!ok) {
            assembly {
                revert(add(ret, 0x20), mload(ret))
            }
        }
        emit AccountCreated(created, salt);
    }
}
