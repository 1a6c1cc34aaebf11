//! Finds libvantor_aa through pkg-config (the `vantor_aa` package): the
//! `pkg-config` program, or the one named by `PKG_CONFIG`, with the usual
//! `PKG_CONFIG_PATH`. Nothing but the standard library runs here.

use std::env;
use std::process::Command;

fn main() {
    for var in ["PKG_CONFIG", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "PKG_CONFIG_SYSROOT_DIR"] {
        println!("cargo:rerun-if-env-changed={var}");
    }
    let tool = env::var("PKG_CONFIG").unwrap_or_else(|_| "pkg-config".to_string());
    let output = Command::new(&tool)
        .args(["--libs", "--cflags", "vantor_aa"])
        .output()
        .unwrap_or_else(|e| panic!("running {tool}: {e} (install pkg-config, or name it in PKG_CONFIG)"));
    if !output.status.success() {
        panic!(
            "{tool} does not find vantor_aa (set PKG_CONFIG_PATH to the directory of vantor_aa.pc): {}",
            String::from_utf8_lossy(&output.stderr).trim()
        );
    }
    let flags = String::from_utf8(output.stdout).expect("pkg-config output is text");
    let mut linked = false;
    for flag in flags.split_whitespace() {
        if let Some(dir) = flag.strip_prefix("-L") {
            println!("cargo:rustc-link-search=native={dir}");
            println!("cargo:libdir={dir}");
        } else if let Some(lib) = flag.strip_prefix("-l") {
            println!("cargo:rustc-link-lib={lib}");
            linked |= lib == "vantor_aa";
        } else if let Some(dir) = flag.strip_prefix("-I") {
            println!("cargo:include={dir}");
        }
    }
    if !linked {
        println!("cargo:rustc-link-lib=vantor_aa");
    }
}
