// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import "./ThresholdAccount.sol";

/// Deploys ThresholdAccount with CREATE2; the address depends on the three first shards and a salt.
contract ThresholdAccountFactory {
    address public immutable entryPoint;

    constructor(address entryPoint_) {
        entryPoint = entryPoint_;
    }

    /// Returns the account, deploying it first when it has no code yet (so initCode may repeat).
    function createAccount(address shardA, address shardB, address shardC, uint256 salt)
        external
        returns (ThresholdAccount)
    {
        address predicted = getAddress(shardA, shardB, shardC, salt);
        if (predicted.code.length > 0) return ThresholdAccount(payable(predicted));
        return new ThresholdAccount{salt: bytes32(salt)}(entryPoint, shardA, shardB, shardC);
    }

    /// The CREATE2 address createAccount deploys to for these arguments.
    function getAddress(address shardA, address shardB, address shardC, uint256 salt)
        public
        view
        returns (address)
    {
        bytes32 codeHash = keccak256(
            abi.encodePacked(type(ThresholdAccount).creationCode, abi.encode(entryPoint, shardA, shardB, shardC))
        );
        return address(uint160(uint256(keccak256(abi.encodePacked(bytes1(0xff), address(this), bytes32(salt), codeHash)))));
    }
}
