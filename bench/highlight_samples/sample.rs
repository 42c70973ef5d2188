//! Reads JSON-lines transcripts and tallies token usage per model.

use std::collections::HashMap;
use std::fs::File;
use std::io::{self, BufRead, BufReader};
use std::path::{Path, PathBuf};

const MAX_LINE_BYTES: usize = 16 * 1024 * 1024;

#[derive(Debug, Default, Clone, Copy, PartialEq)]
pub struct Usage {
    pub input: u64,
    pub output: u64,
    pub cache_read: u64,
}

impl std::ops::AddAssign for Usage {
    fn add_assign(&mut self, other: Self) {
        self.input = self.input.saturating_add(other.input);
        self.output = self.output.saturating_add(other.output);
        self.cache_read = self.cache_read.saturating_add(other.cache_read);
    }
}

/// One transcript file and what was counted in it.
pub struct Tally {
    path: PathBuf,
    by_model: HashMap<String, Usage>,
    skipped: usize,
}

impl Tally {
    pub fn new(path: impl AsRef<Path>) -> Self {
        Self { path: path.as_ref().to_path_buf(), by_model: HashMap::new(), skipped: 0 }
    }

    pub fn read(&mut self) -> io::Result<()> {
        let reader = BufReader::new(File::open(&self.path)?);
        for line in reader.split(b'\n') {
            let line = line?;
            if line.is_empty() || line.len() > MAX_LINE_BYTES {
                continue;
            }
            match parse_usage(&line) {
                Some((model, usage)) => *self.by_model.entry(model).or_default() += usage,
                None => self.skipped += 1, // torn or foreign lines are normal
            }
        }
        Ok(())
    }

    pub fn report(&self) -> String {
        let mut models: Vec<_> = self.by_model.iter().collect();
        models.sort_by(|a, b| b.1.output.cmp(&a.1.output).then_with(|| a.0.cmp(b.0)));
        models
            .into_iter()
            .map(|(model, usage)| format!("{model:<24} in {:>10} out {:>10}", usage.input, usage.output))
            .collect::<Vec<_>>()
            .join("\n")
    }
}

fn parse_usage(line: &[u8]) -> Option<(String, Usage)> {
    let text = std::str::from_utf8(line).ok()?;
    let model = field(text, "\"model\":\"")?;
    let number = |key: &str| field(text, key).and_then(|v| v.parse::<u64>().ok()).unwrap_or(0);
    Some((model.to_owned(), Usage { input: number("\"input_tokens\":"), output: number("\"output_tokens\":"), cache_read: 0 }))
}

fn field<'a>(text: &'a str, key: &str) -> Option<&'a str> {
    let start = text.find(key)? + key.len();
    let rest = &text[start..];
    let end = rest.find(|c: char| c == '"' || c == ',' || c == '}').unwrap_or(rest.len());
    Some(&rest[..end])
}
