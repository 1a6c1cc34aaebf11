//! The hand-written declarations of `src/lib.rs` against `include/vantor_aa.h`:
//! every prototype, callback type, record (field names, types and array
//! lengths in order), opaque handle and integer `#define`. The header is
//! `VANTOR_AA_HEADER` when set, else the checkout's `include/vantor_aa.h`.

use std::collections::BTreeMap;
use std::path::PathBuf;

#[derive(Debug, PartialEq)]
struct Func {
    params: Vec<(String, String)>,
    ret: String,
}

#[derive(Default, Debug)]
struct Decls {
    funcs: BTreeMap<String, Func>,
    fn_types: BTreeMap<String, Func>,
    structs: BTreeMap<String, Vec<(String, String)>>,
    opaque: Vec<String>,
    consts: BTreeMap<String, i64>,
}

fn squash(s: &str) -> String {
    s.chars().filter(|c| !c.is_whitespace()).collect()
}

fn strip_block_comments(src: &str) -> String {
    let mut out = String::new();
    let mut rest = src;
    while let Some(start) = rest.find("/*") {
        out.push_str(&rest[..start]);
        let end = rest[start..].find("*/").expect("unterminated comment") + start + 2;
        rest = &rest[end..];
    }
    out.push_str(rest);
    out
}

fn strip_line_comments(src: &str) -> String {
    src.lines().map(|l| l.find("//").map_or(l, |i| &l[..i])).collect::<Vec<_>>().join("\n")
}

/// Splits at `sep` where no (, [, { or < is open.
fn split_top(s: &str, sep: char) -> Vec<String> {
    let mut parts = Vec::new();
    let mut depth = 0i32;
    let mut cur = String::new();
    for c in s.chars() {
        match c {
            '(' | '[' | '{' | '<' => depth += 1,
            ')' | ']' | '}' | '>' if !(c == '>' && cur.ends_with('-')) => depth -= 1,
            _ => {}
        }
        if c == sep && depth == 0 {
            parts.push(std::mem::take(&mut cur));
        } else {
            cur.push(c);
        }
    }
    parts.push(cur);
    parts.into_iter().map(|p| p.trim().to_string()).filter(|p| !p.is_empty()).collect()
}

/// The index just after the bracket that closes the one at `open`.
fn closing(s: &str, open: usize) -> usize {
    let (o, c) = match s.as_bytes()[open] {
        b'(' => (b'(', b')'),
        b'{' => (b'{', b'}'),
        b'<' => (b'<', b'>'),
        other => panic!("no bracket: {}", other as char),
    };
    let mut depth = 0;
    let bytes = s.as_bytes();
    for i in open..s.len() {
        if bytes[i] == o {
            depth += 1;
        } else if bytes[i] == c && !(c == b'>' && i > 0 && bytes[i - 1] == b'-') {
            depth -= 1;
            if depth == 0 {
                return i + 1;
            }
        }
    }
    panic!("unbalanced {}", &s[open..]);
}

/// A C type as the Rust declaration spells it.
fn rust_type(c: &str) -> String {
    let stars = c.matches('*').count();
    let is_const = c.trim_start().starts_with("const ");
    let base = c.replace('*', " ").replace("const ", " ");
    let base = match base.trim() {
        "uint8_t" => "u8",
        "int8_t" => "i8",
        "uint32_t" => "u32",
        "int32_t" => "i32",
        "uint64_t" => "u64",
        "int64_t" => "i64",
        "size_t" => "usize",
        "char" => "c_char",
        "int" => "c_int",
        "void" if stars > 0 => "c_void",
        "void" => "",
        other => other,
    }
    .to_string();
    let mut out = base;
    for i in 0..stars {
        out = format!("*{}{}", if i == 0 && is_const { "const" } else { "mut" }, out);
    }
    out
}

/// "const uint8_t* data" as (name, Rust type); "char message[512]" as an array.
fn c_decl(decl: &str) -> (String, String) {
    let decl = decl.trim();
    let (decl, array) = match decl.find('[') {
        Some(i) => (&decl[..i], Some(decl[i + 1..decl.len() - 1].trim().to_string())),
        None => (decl, None),
    };
    let split = decl.rfind(|c: char| !(c.is_alphanumeric() || c == '_')).expect("a type before the name");
    let (ty, name) = (&decl[..=split], &decl[split + 1..]);
    let ty = rust_type(ty);
    let ty = match array {
        Some(n) => format!("[{ty};{n}]"),
        None => ty,
    };
    (name.to_string(), squash(&ty))
}

fn c_params(list: &str) -> Vec<(String, String)> {
    if list.trim() == "void" {
        return Vec::new();
    }
    split_top(list, ',').iter().map(|p| c_decl(p)).collect()
}

fn parse_header(src: &str) -> Decls {
    let mut d = Decls::default();
    let mut body = String::new();
    for line in src.lines() {
        let t = line.trim();
        if let Some(def) = t.strip_prefix("#define ") {
            let mut words = def.split_whitespace();
            if let (Some(name), Some(value)) = (words.next(), words.next()) {
                if let Ok(v) = value.parse::<i64>() {
                    d.consts.insert(name.to_string(), v);
                }
            }
        }
        if t.starts_with('#') || t == "extern \"C\" {" || t == "}" {
            continue;
        }
        body.push_str(line);
        body.push('\n');
    }
    let body = strip_block_comments(&body);
    for stmt in split_top(&body, ';') {
        let stmt = stmt.split_whitespace().collect::<Vec<_>>().join(" ");
        if let Some(rest) = stmt.strip_prefix("AA_API ") {
            let open = rest.find('(').unwrap();
            let (name, ret) = c_decl(&rest[..open]);
            let close = closing(rest, open);
            d.funcs.insert(name, Func { params: c_params(&rest[open + 1..close - 1]), ret });
        } else if stmt.starts_with("typedef struct") && stmt.contains('{') {
            let open = stmt.find('{').unwrap();
            let close = closing(&stmt, open);
            let name = stmt[close..].trim().to_string();
            let fields = split_top(&stmt[open + 1..close - 1], ';').iter().map(|f| c_decl(f)).collect();
            d.structs.insert(name, fields);
        } else if let Some(rest) = stmt.strip_prefix("typedef struct ") {
            d.opaque.push(rest.split_whitespace().last().unwrap().to_string());
        } else if stmt.starts_with("typedef") && stmt.contains("(*") {
            let rest = &stmt["typedef".len()..];
            let star = rest.find("(*").unwrap();
            let name_end = rest[star..].find(')').unwrap() + star;
            let name = rest[star + 2..name_end].trim().to_string();
            let open = rest[name_end..].find('(').unwrap() + name_end;
            let close = closing(rest, open);
            let ret = squash(&rust_type(&rest[..star]));
            d.fn_types.insert(name, Func { params: c_params(&rest[open + 1..close - 1]), ret });
        }
    }
    d
}

fn rust_params(list: &str) -> Vec<(String, String)> {
    split_top(list, ',')
        .iter()
        .map(|p| {
            let (name, ty) = p.split_once(':').expect("name: type");
            (name.trim().trim_end_matches('_').to_string(), squash(ty))
        })
        .collect()
}

fn rust_ret(after: &str) -> String {
    after.trim().strip_prefix("->").map(squash).unwrap_or_default()
}

fn parse_rust(src: &str) -> Decls {
    let src = strip_line_comments(&strip_block_comments(src));
    let src: String = src.lines().filter(|l| !l.trim_start().starts_with("#")).collect::<Vec<_>>().join("\n");
    let src = src.split_whitespace().collect::<Vec<_>>().join(" ");
    let mut d = Decls::default();
    let mut at = 0;
    while let Some(i) = src[at..].find("pub ") {
        let start = at + i;
        let rest = &src[start + 4..];
        if let Some(r) = rest.strip_prefix("struct ") {
            let open = r.find('{').unwrap();
            let close = closing(r, open);
            let name = r[..open].trim().to_string();
            let fields: Vec<(String, String)> = split_top(&r[open + 1..close - 1], ',')
                .iter()
                .map(|f| {
                    let (n, t) = f.trim_start_matches("pub ").split_once(':').unwrap();
                    (n.trim().to_string(), squash(t))
                })
                .collect();
            if fields.len() == 1 && fields[0].0 == "_opaque" {
                d.opaque.push(name);
            } else {
                d.structs.insert(name, fields);
            }
            at = start + 4 + "struct ".len() + close;
        } else if let Some(r) = rest.strip_prefix("type ") {
            let end = r.find(';').unwrap();
            let (name, ty) = r[..end].split_once('=').unwrap();
            if let Some(f) = ty.find("fn(") {
                let open = f + 2;
                let close = closing(ty, open);
                let tail = ty[close..].trim();
                let tail = tail.strip_suffix('>').expect("Option<fn> closes").trim().trim_end_matches(',');
                d.fn_types.insert(
                    name.trim().to_string(),
                    Func { params: rust_params(&ty[open + 1..close - 1]), ret: rust_ret(tail) },
                );
            }
            at = start + 4 + 5 + end;
        } else if let Some(r) = rest.strip_prefix("fn ") {
            let open = r.find('(').unwrap();
            let close = closing(r, open);
            let end = r.find(';').unwrap();
            d.funcs.insert(
                r[..open].trim().to_string(),
                Func { params: rust_params(&r[open + 1..close - 1]), ret: rust_ret(&r[close..end]) },
            );
            at = start + 4 + 3 + end;
        } else if let Some(r) = rest.strip_prefix("const ") {
            let end = r.find(';').unwrap();
            let (lhs, value) = r[..end].split_once('=').unwrap();
            let name = lhs.split(':').next().unwrap().trim().to_string();
            d.consts.insert(name, value.trim().parse().unwrap());
            at = start + 4 + 6 + end;
        } else {
            at = start + 4;
        }
    }
    d
}

fn header_path() -> PathBuf {
    match std::env::var_os("VANTOR_AA_HEADER") {
        Some(p) => PathBuf::from(p),
        None => PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("../../../include/vantor_aa.h"),
    }
}

fn both() -> (Decls, Decls) {
    let path = header_path();
    let header = std::fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {e}", path.display()));
    let rust = include_str!("../src/lib.rs");
    (parse_header(&header), parse_rust(rust))
}

#[test]
fn every_function_has_the_headers_parameters_and_result() {
    let (c, rust) = both();
    assert!(c.funcs.len() >= 50, "the header's prototypes were not found: {:?}", c.funcs.keys());
    assert_eq!(c.funcs.keys().collect::<Vec<_>>(), rust.funcs.keys().collect::<Vec<_>>());
    for (name, f) in &c.funcs {
        assert_eq!(&rust.funcs[name], f, "{name}");
    }
}

#[test]
fn every_callback_type_matches() {
    let (c, rust) = both();
    assert!(c.fn_types.len() >= 9);
    assert_eq!(c.fn_types.keys().collect::<Vec<_>>(), rust.fn_types.keys().collect::<Vec<_>>());
    for (name, f) in &c.fn_types {
        assert_eq!(&rust.fn_types[name], f, "{name}");
    }
}

#[test]
fn every_record_has_the_headers_fields_in_order() {
    let (c, rust) = both();
    assert_eq!(c.structs.keys().collect::<Vec<_>>(), rust.structs.keys().collect::<Vec<_>>());
    for (name, fields) in &c.structs {
        assert_eq!(&rust.structs[name], fields, "{name}");
    }
    let mut opaque = c.opaque.clone();
    let mut declared = rust.opaque.clone();
    opaque.sort();
    declared.sort();
    assert_eq!(opaque, declared);
}

#[test]
fn every_integer_define_has_its_value() {
    let (c, rust) = both();
    for (name, value) in &c.consts {
        assert_eq!(rust.consts.get(name), Some(value), "{name}");
    }
    for name in rust.consts.keys() {
        assert!(c.consts.contains_key(name), "{name} is not in the header");
    }
}

#[test]
fn the_parsers_see_what_they_should() {
    // A fault in either parser must not make the comparison vacuous.
    let (c, rust) = both();
    let expect = Func {
        params: vec![
            ("account".into(), "*constaa_account".into()),
            ("user_op_hash".into(), "*constu8".into()),
            ("timeout_ms".into(), "u32".into()),
            ("poll_interval_ms".into(), "u32".into()),
            ("out_receipt_json".into(), "*mut*mutu8".into()),
            ("out_receipt_json_len".into(), "*mutusize".into()),
        ],
        ret: "aa_status".into(),
    };
    assert_eq!(c.funcs["aa_wait_for_user_operation_receipt"], expect);
    assert_eq!(rust.funcs["aa_wait_for_user_operation_receipt"], expect);
    assert_eq!(c.structs["aa_revert"][3], ("message".to_string(), "[c_char;512]".to_string()));
    assert_eq!(c.funcs["aa_free"].ret, "");
    assert_eq!(c.fn_types["aa_log_fn"].ret, "");
    assert_eq!(c.consts["AA_ERR_ACCOUNT_CODE"], 27);
    assert!(c.opaque.contains(&"aa_userop".to_string()));
}
