// SPDX-License-Identifier: MIT
pragma solidity 0.8.28;

import "./UserOperation.sol";

/// A 2-of-3 ERC-4337 (EntryPoint v0.6) account: an operation is valid when it carries EIP-191
/// signatures of its hash by two different shards out of A (device), B (service), C (recovery).
contract ThresholdAccount {
    uint256 internal constant SIG_VALIDATION_FAILED = 1;
    // secp256k1n / 2: higher s values are the malleable twin of a valid signature.
    uint256 internal constant HALF_N =
        0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0;

    address public immutable entryPoint;
    address public shardA;
    address public shardB;
    address public shardC;

    event ShardARotated(address indexed previous, address indexed current);
    event ShardCRotated(address indexed previous, address indexed current);

    error NotAuthorized();
    error InvalidShard();
    error LengthMismatch();

    constructor(address entryPoint_, address a, address b, address c) {
        if (a == address(0) || b == address(0) || c == address(0)) revert InvalidShard();
        if (a == b || a == c || b == c) revert InvalidShard();
        entryPoint = entryPoint_;
        shardA = a;
        shardB = b;
        shardC = c;
    }

    modifier onlyEntryPointOrSelf() {
        if (msg.sender != entryPoint && msg.sender != address(this)) revert NotAuthorized();
        _;
    }

    receive() external payable {}

    /// Returns 0 for two signatures by two different shards, SIG_VALIDATION_FAILED otherwise;
    /// pays the EntryPoint what it asks as prefund.
    function validateUserOp(UserOperation calldata userOp, bytes32 userOpHash, uint256 missingAccountFunds)
        external
        returns (uint256 validationData)
    {
        if (msg.sender != entryPoint) revert NotAuthorized();
        validationData = _checkSignature(userOp.signature, userOpHash) ? 0 : SIG_VALIDATION_FAILED;
        if (missingAccountFunds != 0) {
            // The EntryPoint checks the deposit itself; a failed payment shows up there.
            (bool ok,) = payable(msg.sender).call{value: missingAccountFunds}("");
            ok;
        }
    }

    function execute(address target, uint256 value, bytes calldata data) external onlyEntryPointOrSelf {
        _call(target, value, data);
    }

    function executeBatch(address[] calldata targets, uint256[] calldata values, bytes[] calldata datas)
        external
        onlyEntryPointOrSelf
    {
        if (targets.length != values.length || targets.length != datas.length) revert LengthMismatch();
        for (uint256 i = 0; i < targets.length; i++) {
            _call(targets[i], values[i], datas[i]);
        }
    }

    /// Installs a new device key; it must differ from the other two shards.
    function rotateShardA(address newShardA) external onlyEntryPointOrSelf {
        if (newShardA == address(0) || newShardA == shardB || newShardA == shardC) revert InvalidShard();
        emit ShardARotated(shardA, newShardA);
        shardA = newShardA;
    }

    /// Installs a new recovery key; it must differ from the other two shards.
    function rotateShardC(address newShardC) external onlyEntryPointOrSelf {
        if (newShardC == address(0) || newShardC == shardA || newShardC == shardB) revert InvalidShard();
        emit ShardCRotated(shardC, newShardC);
        shardC = newShardC;
    }

    function isOwner(address account) public view returns (bool) {
        return account != address(0) && (account == shardA || account == shardB || account == shardC);
    }

    function _checkSignature(bytes calldata signature, bytes32 userOpHash) internal view returns (bool) {
        if (signature.length != 130) return false;
        bytes32 digest = keccak256(abi.encodePacked("\x19Ethereum Signed Message:\n32", userOpHash));
        address first = _recover(digest, signature[0:65]);
        address second = _recover(digest, signature[65:130]);
        return first != second && isOwner(first) && isOwner(second);
    }

    /// Returns the signer, or the zero address for a malformed or high-s signature.
    function _recover(bytes32 digest, bytes calldata sig) internal pure returns (address) {
        bytes32 r = bytes32(sig[0:32]);
        bytes32 s = bytes32(sig[32:64]);
        uint8 v = uint8(sig[64]);
        if (uint256(s) > HALF_N || (v != 27 && v != 28)) return address(0);
        return ecrecover(digest, v, r, s);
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
