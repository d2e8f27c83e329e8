# PowerShell completion for quorvane-cli: dot-source this file (from $PROFILE, say) to complete
# its options, the encodings that --from takes and file names. Each option's Value says what
# completes its value: none (a flag), file, encoding, number or text (nothing offered);
# tests/cli/option_table_test.cpp holds the list to the tool's own table of options.

Register-ArgumentCompleter -Native -CommandName 'quorvane-cli', 'quorvane-cli.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $options = @(
        @{ Names = '-o', '--output'; Value = 'file'; Help = 'Write the recoded input to FILE' }
        @{ Names = '-f', '--from'; Value = 'encoding'; Help = 'Read the inputs in ENC (ENC! forces it, auto detects)' }
        @{ Names = , '--list-encodings'; Value = 'none'; Help = 'List the encodings that --from takes' }
        @{ Names = '-e', '--ext'; Value = 'text'; Help = 'The extensions a walk takes' }
        @{ Names = , '--exclude'; Value = 'text'; Help = 'Leave out of a walk the paths matching GLOB' }
        @{ Names = , '--no-ignore'; Value = 'none'; Help = 'Walk the files that git ignores too' }
        @{ Names = , '--follow-symlinks'; Value = 'none'; Help = 'Take links to files inside the folders given' }
        @{ Names = '-c', '--check'; Value = 'none'; Help = 'Write nothing; report each file out of form' }
        @{ Names = '-n', '--dry-run'; Value = 'none'; Help = 'Write nothing; say what a run would do' }
        @{ Names = , '--json'; Value = 'none'; Help = 'Report as JSON Lines' }
        @{ Names = '-q', '--quiet'; Value = 'none'; Help = 'Print errors only' }
        @{ Names = '-v', '--verbose'; Value = 'none'; Help = 'Print one line per file' }
        @{ Names = '-j', '--jobs'; Value = 'number'; Help = 'Recode N files at a time' }
        @{ Names = '-k', '--keep-date'; Value = 'none'; Help = 'Keep the modification time of recoded files' }
        @{ Names = '-h', '--help'; Value = 'none'; Help = 'Show the help' }
        @{ Names = '-V', '--version'; Value = 'none'; Help = 'Show the version' }
    )

    # The value of "--from=x" is completed after its "--from=", and that of "--from x" on its own.
    $prefix = ''
    $value = $wordToComplete
    $option = $null
    if ($wordToComplete -match '^(--[A-Za-z-]+)=(.*)$') {
        $given = $Matches[1]
        $prefix = $given + '='
        $value = $Matches[2]
        $option = $options | Where-Object { $_.Names -ccontains $given }
    } else {
        # The word being completed ends at the cursor; the one before it ends earlier.
        $before = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition })
        if ($before.Count -gt 1) {
            $previous = $before[-1].Extent.Text
            $option = $options | Where-Object { $_.Names -ccontains $previous }
        }
    }

    if ($option -and $option.Value -ne 'none') {
        switch ($option.Value) {
            'encoding' {
                # The program lists its own encodings, so that the names never drift from what it takes.
                $program = $commandAst.GetCommandName()
                if (-not $program) { $program = 'quorvane-cli' }
                $names = @(& $program --list-encodings 2>$null | ForEach-Object { ($_ -split ' ')[0] })
                # ENC! forces ENC: offered once a "!" is typed, so that a plain name still completes.
                if ($value.EndsWith('!')) {
                    $stem = $value.Substring(0, $value.Length - 1)
                    $candidates = $names | Where-Object { $_.StartsWith($stem, 'OrdinalIgnoreCase') } |
                        ForEach-Object { "$_!" }
                } else {
                    $candidates = @('auto') + $names | Where-Object { $_.StartsWith($value, 'OrdinalIgnoreCase') }
                }
                $candidates | ForEach-Object {
                    [System.Management.Automation.CompletionResult]::new("$prefix$_", $_, 'ParameterValue', $_)
                }
            }
            'file' {
                $folder = if ($value -match '^(.*[\\/])') { $Matches[1] } else { '' }
                Get-ChildItem -Path "$value*" -Force -ErrorAction SilentlyContinue | ForEach-Object {
                    $text = "$prefix$folder$($_.Name)"
                    if ($text -match '\s') { $text = "'" + ($text -replace "'", "''") + "'" }
                    [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderItem', $_.FullName)
                }
            }
            # A number or other text: nothing to offer (PowerShell then falls back to file names, as
            # it does whenever a completer offers nothing).
        }
        return
    }

    if ($wordToComplete.StartsWith('-')) {
        foreach ($each in $options) {
            foreach ($name in $each.Names) {
                if ($name.StartsWith($wordToComplete, 'Ordinal')) {
                    [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterName', $each.Help)
                }
            }
        }
        return
    }
    # Anything else is a path: returning nothing leaves it to PowerShell's own file completion.
}
