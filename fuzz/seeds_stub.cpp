// The fuzzer binary has libFuzzer's own main; nothing more is needed here.
