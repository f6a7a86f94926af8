# Korven Manager partition helper. Korven Manager runs this script with Windows PowerShell to
# look at (preview) or change (-Apply) one disk. It refuses to act unless the disk, and for
# partition actions the partition, still match what the user was shown, and an apply also needs
# the disk identity token of a preview of the same disk state.
#
# Output: lines for the user, and one line "KORVEN_DISK_TOKEN=" followed by the Base64 token of
# the disk's current state. Exit code 0 on success, 1 on any failure (the output says why).

param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('InitializeGpt', 'CreateAndFormat', 'Format', 'Remove', 'ChangeLetter')]
    [string]$Action,
    [uint32]$DiskNumber,
    [uint64]$ExpectedDiskBytes,
    [string]$ExpectedDiskGuid = '',
    [uint32]$ExpectedPartitionNumber,
    [string]$ExpectedPartitionGuid = '',
    [uint64]$ExpectedPartitionOffset,
    [uint64]$ExpectedPartitionBytes,
    [uint64]$SizeMiB,
    [string]$DriveLetter = '',
    [string]$FileSystem = '',
    [string]$Label = '',
    [string]$ExpectedDiskToken = '',
    [switch]$Apply
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$EfiSystemType = '{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}'
$ReservedType = '{e3c9e316-0b5c-4db8-817d-f92df00215ae}'

function Stop-Helper([string]$Message) {
    [Console]::Out.WriteLine($Message)
    exit 1
}

function Format-Guid([object]$Guid) {
    if ($null -eq $Guid) { return '' }
    return ([string]$Guid).Trim().Trim('{', '}').ToUpperInvariant()
}

# The token names the disk's layout as it is now: any change to the disk, its partitions or their
# letters gives another token, so an apply only acts on the state the user previewed.
function Get-DiskToken([uint32]$Number) {
    $disk = Get-Disk -Number $Number
    $lines = @("disk|$($disk.Number)|$($disk.Size)|$($disk.PartitionStyle)|$(Format-Guid $disk.Guid)")
    foreach ($p in @(Get-Partition -DiskNumber $Number -ErrorAction SilentlyContinue |
                Sort-Object PartitionNumber)) {
        $lines += "part|$($p.PartitionNumber)|$(Format-Guid $p.Guid)|$($p.Offset)|$($p.Size)|" +
            "$(Format-Guid $p.GptType)|$($p.DriveLetter)"
    }
    $bytes = [System.Text.Encoding]::UTF8.GetBytes(($lines -join "`n"))
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { return [Convert]::ToBase64String($sha.ComputeHash($bytes)) } finally { $sha.Dispose() }
}

function Test-LetterInUse([char]$Letter) {
    foreach ($drive in [System.IO.DriveInfo]::GetDrives()) {
        if ($drive.Name.Substring(0, 1).ToUpperInvariant() -eq [string]$Letter) { return $true }
    }
    return $false
}

try {
    $disk = Get-Disk -Number $DiskNumber
    if ([uint64]$disk.Size -ne $ExpectedDiskBytes) {
        Stop-Helper "Disk $DiskNumber changed size since it was shown; refresh and review it."
    }
    if ($disk.IsBoot -or $disk.IsSystem) {
        Stop-Helper "Disk $DiskNumber holds the running Windows installation and is never changed."
    }
    if ($disk.IsOffline -or $disk.IsReadOnly) {
        Stop-Helper "Disk $DiskNumber is offline or read-only."
    }
    if ($Action -eq 'InitializeGpt') {
        if ([string]$disk.PartitionStyle -ne 'RAW') {
            Stop-Helper "Disk $DiskNumber is no longer an uninitialized (RAW) disk."
        }
    } else {
        if ([string]$disk.PartitionStyle -ne 'GPT') {
            Stop-Helper "Disk $DiskNumber is not a GPT disk."
        }
        if ((Format-Guid $disk.Guid) -ne (Format-Guid $ExpectedDiskGuid)) {
            Stop-Helper "Disk $DiskNumber is not the disk that was shown; refresh and review it."
        }
    }

    $partition = $null
    if ($Action -in @('Format', 'Remove', 'ChangeLetter')) {
        $partition = Get-Partition -DiskNumber $DiskNumber -PartitionNumber $ExpectedPartitionNumber
        if ((Format-Guid $partition.Guid) -ne (Format-Guid $ExpectedPartitionGuid) -or
            [uint64]$partition.Size -ne $ExpectedPartitionBytes -or
            [uint64]$partition.Offset -ne $ExpectedPartitionOffset) {
            Stop-Helper "Partition $ExpectedPartitionNumber changed since it was shown; refresh and review it."
        }
        $type = Format-Guid $partition.GptType
        if ($partition.IsBoot -or $partition.IsSystem -or
            $type -eq (Format-Guid $EfiSystemType) -or $type -eq (Format-Guid $ReservedType)) {
            Stop-Helper "Partition $ExpectedPartitionNumber is a system partition and is never changed."
        }
    }

    $letter = $null
    if ($Action -in @('CreateAndFormat', 'ChangeLetter')) {
        $letter = [char]$DriveLetter.ToUpperInvariant()
        if (Test-LetterInUse $letter) { Stop-Helper "Drive letter $($letter): is in use." }
    }

    $size = $SizeMiB * 1MB
    switch ($Action) {
        'InitializeGpt' { $plan = "Initialize disk $DiskNumber as GPT." }
        'CreateAndFormat' {
            $what = if ($SizeMiB -eq 0) { 'all free space' } else { "$SizeMiB MiB" }
            $plan = "Create a partition of $what on disk $DiskNumber, format it $FileSystem " +
                "labelled '$Label' and mount it as $($letter):."
        }
        'Format' {
            $plan = "Format partition $ExpectedPartitionNumber of disk $DiskNumber as $FileSystem " +
                "labelled '$Label'. Everything on it is erased."
        }
        'Remove' {
            $plan = "Remove partition $ExpectedPartitionNumber of disk $DiskNumber. Everything on it is lost."
        }
        'ChangeLetter' {
            $plan = "Mount partition $ExpectedPartitionNumber of disk $DiskNumber as $($letter):."
        }
    }

    $token = Get-DiskToken $DiskNumber
    if (-not $Apply) {
        [Console]::Out.WriteLine($plan)
        [Console]::Out.WriteLine("KORVEN_DISK_TOKEN=$token")
        exit 0
    }
    if ($token -ne $ExpectedDiskToken) {
        Stop-Helper "Disk $DiskNumber changed since the preview; preview the operation again."
    }

    switch ($Action) {
        'InitializeGpt' {
            Initialize-Disk -Number $DiskNumber -PartitionStyle GPT | Out-Null
        }
        'CreateAndFormat' {
            if ($SizeMiB -eq 0) {
                $new = New-Partition -DiskNumber $DiskNumber -UseMaximumSize -DriveLetter $letter
            } else {
                $new = New-Partition -DiskNumber $DiskNumber -Size $size -DriveLetter $letter
            }
            Format-Volume -Partition $new -FileSystem $FileSystem -NewFileSystemLabel $Label `
                -Confirm:$false | Out-Null
        }
        'Format' {
            Format-Volume -Partition $partition -FileSystem $FileSystem -NewFileSystemLabel $Label `
                -Confirm:$false -Force | Out-Null
        }
        'Remove' {
            Remove-Partition -DiskNumber $DiskNumber -PartitionNumber $ExpectedPartitionNumber `
                -Confirm:$false | Out-Null
        }
        'ChangeLetter' {
            Set-Partition -DiskNumber $DiskNumber -PartitionNumber $ExpectedPartitionNumber `
                -NewDriveLetter $letter | Out-Null
        }
    }
    [Console]::Out.WriteLine("Done: $plan")
    [Console]::Out.WriteLine("KORVEN_DISK_TOKEN=$(Get-DiskToken $DiskNumber)")
    exit 0
} catch {
    Stop-Helper $_.Exception.Message
}
