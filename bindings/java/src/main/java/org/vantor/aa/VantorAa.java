package org.vantor.aa;

/**
 * The library itself: its version, status names, and the calling thread's records of the last
 * failure. The shared library (libvantor_aa.so) is loaded when this binding is first used, from
 * the jna.library.path system property's directories or the system's search path.
 */
public final class VantorAa {
    private VantorAa() {}

    /** The EntryPoint v0.7 address as the library hands it to paymaster middleware of Tessel accounts. */
    public static final String ENTRY_POINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032";
    /** The EntryPoint v0.8 address, of EIP-7702 accounts' operations. */
    public static final String ENTRY_POINT_V08 = "0x4337084D9E255Ff0702461CF8895CE9E3b5Ff108";
    /** The delegate of an EIP-7702 account made without an implementation (Simple7702Account). */
    public static final String SIMPLE_7702_ACCOUNT = "0xe6cae83bde06e4c305530e199d7217f42808555b";

    /** The version text of the loaded library (aa_version), e.g. "0.2.0". */
    public static String version() {
        return Native.LIBRARY_VERSION;
    }

    /** The file the library was loaded from. */
    public static String libraryPath() {
        return Native.LIBRARY.getFile() == null ? Native.LIBRARY.getName() : Native.LIBRARY.getFile().getPath();
    }

    /** The macro name of a status ("AA_ERR_RPC"), "AA_ERR_UNKNOWN" for numbers it does not name (aa_status_name). */
    public static String statusName(int status) {
        return Native.LIB.aa_status_name(status);
    }

    /** The last message the library recorded on the calling thread, "" if none (aa_get_last_error). */
    public static String lastError() {
        return Native.text(Native.LIB.aa_get_last_error());
    }

    /** The calling thread's record of the last JSON-RPC error reply, or null (aa_get_last_rpc_error). */
    public static RpcError lastRpcError() {
        return RpcError.last();
    }

    /** The calling thread's last decoded reason, or null (aa_get_last_revert). */
    public static Revert lastRevert() {
        return Revert.last();
    }
}
