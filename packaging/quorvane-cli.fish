# fish completion for quorvane-cli. A value that is a file is marked -F, an encoding takes
# __quorvane_cli_encodings, and other values (-x) get nothing offered;
# tests/cli/option_table_test.cpp holds these lines to the tool's own table of options.

# auto and the names the program itself lists, so that they never drift from what it takes; once a
# "!" is typed, the names with "!" (ENC! forces ENC).
function __quorvane_cli_encodings
    set -l program (commandline -opc)[1]
    set -l names ($program --list-encodings 2>/dev/null | string replace -r ' .*' '')
    if string match -q -- '*!' (commandline -ct)
        printf '%s!\n' $names
    else
        printf '%s\n' auto $names
    end
end

complete -c quorvane-cli -s o -l output -r -F -d 'Write the recoded input to FILE'
complete -c quorvane-cli -s f -l from -x -a '(__quorvane_cli_encodings)' -d 'Read the inputs in ENC'
complete -c quorvane-cli -l list-encodings -d 'List the encodings that --from takes'
complete -c quorvane-cli -s e -l ext -x -d 'The extensions a walk takes'
complete -c quorvane-cli -l exclude -x -d 'Leave out of a walk the paths matching GLOB'
complete -c quorvane-cli -l no-ignore -d 'Walk the files that git ignores too'
complete -c quorvane-cli -l follow-symlinks -d 'Take links to files inside the folders given'
complete -c quorvane-cli -s c -l check -d 'Write nothing; report each file out of form'
complete -c quorvane-cli -s n -l dry-run -d 'Write nothing; say what a run would do'
complete -c quorvane-cli -l json -d 'Report as JSON Lines'
complete -c quorvane-cli -s q -l quiet -d 'Print errors only'
complete -c quorvane-cli -s v -l verbose -d 'Print one line per file'
complete -c quorvane-cli -s j -l jobs -x -d 'Recode N files at a time'
complete -c quorvane-cli -s k -l keep-date -d 'Keep the modification time of recoded files'
complete -c quorvane-cli -s h -l help -d 'Show the help'
complete -c quorvane-cli -s V -l version -d 'Show the version'
